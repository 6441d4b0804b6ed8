// Timestamps: the one way the program writes an instant, and the one tolerant
// reader of date-times that come from outside.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan::util {

// An instant in UTC to the nanosecond (1677-09-21 to 2262-04-11).
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// The system clock now.
Timestamp now_utc();

// Whole Unix seconds of an instant (rounded down) and of now.
std::int64_t unix_seconds(Timestamp t);
std::int64_t unix_seconds_now();

// "YYYY-MM-DDTHH:MM:SS", then ".fff", ".ffffff" or ".fffffffff" only when the
// time has a sub-second part (the fewest of the three that are exact), then
// "+00:00". Every timestamp the program records itself is written this way,
// so their texts sort in time order.
std::string format_timestamp(Timestamp t);

// The same, ending in "Z" instead of "+00:00": the form of calendar times.
std::string format_calendar_time(Timestamp t);

// Reads an RFC 3339 date-time with a time of day and an offset, and converts
// it to UTC. Tolerated besides the strict form: "t" or a blank for "T"; "z" or
// "UTC" in any letter case for "Z"; one blank before the offset; any number of
// fraction digits (past nine they are cut off); a leap second 60, read as the
// first instant of the next minute. A date alone, a missing offset, an
// impossible date or time, or an instant outside Timestamp's range gives none.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// t moved by a count of seconds or minutes, or none when the result (or the
// count in nanoseconds) falls outside Timestamp's range.
std::optional<Timestamp> add_seconds(Timestamp t, std::int64_t seconds);
std::optional<Timestamp> add_minutes(Timestamp t, std::int64_t minutes);

}  // namespace tolvan::util
