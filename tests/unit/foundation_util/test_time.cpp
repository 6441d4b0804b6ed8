/*
 * Checks the timestamp helpers: formatting to UTC text with the fewest exact fraction digits,
 * strict RFC 3339 parsing that refuses anything outside the signed 64-bit nanosecond range, round
 * trips between the two, text order against time order, Unix seconds and overflow-checked shifts.
 * Each Timestamp is built from a raw nanosecond count since the epoch, so LLONG_MIN and LLONG_MAX
 * mark the ends of the range the parser accepts.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ctime>

#include "util/time.h"
#include "unit/foundation_util/printable.h"

namespace tolvan::util {
namespace {

using std::chrono::nanoseconds;

// Nanoseconds per second; every count in this file is int64 nanoseconds since the Unix epoch.
constexpr std::int64_t kSecond = 1'000'000'000;

Timestamp at_nanos(std::int64_t ns) { return Timestamp{nanoseconds{ns}}; }
// s * kSecond overflows once |s| passes about 9.22e9, so only seconds inside the nanosecond range
// may be passed.
Timestamp at_seconds(std::int64_t s, std::int64_t extra_ns = 0) { return at_nanos(s * kSecond + extra_ns); }

struct FormatCase {
    Timestamp t;
    const char* text;  // without the zone
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << test::printable(c.text); }

class FormatTimestamp : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTimestamp, WritesFewestExactFractionDigits) {
    const auto& c = GetParam();
    // Both writers give the same date and time; format_timestamp ends with +00:00 and
    // format_calendar_time ends with Z.
    EXPECT_EQ(format_timestamp(c.t), std::string(c.text) + "+00:00");
    EXPECT_EQ(format_calendar_time(c.t), std::string(c.text) + "Z");
}

// Fractions come in 3, 6 or 9 digits, the fewest that show the value exactly: 500 ms gives ".500",
// 1 µs gives ".000001", and 700 ns past a microsecond needs nine digits. Negative counts round
// down to the earlier second, so -1 ns is 999999999 ns into the second before. 45296 s is 12 h 34
// min 56 s. The rows around century years check that a century year has a leap day only when it
// divides by 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTimestamp,
    ::testing::Values(FormatCase{at_nanos(0), "1970-01-01T00:00:00"},
                      FormatCase{at_seconds(1, 500'000'000), "1970-01-01T00:00:01.500"},
                      FormatCase{at_seconds(1, 120'000'000), "1970-01-01T00:00:01.120"},
                      FormatCase{at_seconds(1, 1'000), "1970-01-01T00:00:01.000001"},
                      FormatCase{at_seconds(1, 123'456'000), "1970-01-01T00:00:01.123456"},
                      FormatCase{at_seconds(1, 1), "1970-01-01T00:00:01.000000001"},
                      FormatCase{at_seconds(1, 123'456'700), "1970-01-01T00:00:01.123456700"},
                      FormatCase{at_nanos(-1), "1969-12-31T23:59:59.999999999"},
                      FormatCase{at_nanos(-kSecond / 2), "1969-12-31T23:59:59.500"},
                      FormatCase{at_seconds(-86400), "1969-12-31T00:00:00"},
                      FormatCase{at_seconds(1709164800 + 45296), "2024-02-29T12:34:56"},
                      FormatCase{at_seconds(951782400 - 1), "2000-02-28T23:59:59"},
                      FormatCase{at_seconds(951782400), "2000-02-29T00:00:00"},
                      FormatCase{at_seconds(4107542400 - 1), "2100-02-28T23:59:59"},
                      FormatCase{at_seconds(4107542400), "2100-03-01T00:00:00"},
                      FormatCase{at_seconds(-2203891200), "1900-03-01T00:00:00"},
                      FormatCase{at_seconds(1791446400), "2026-10-08T08:00:00"},
                      FormatCase{at_seconds(1791446400, 500'000'000), "2026-10-08T08:00:00.500"},
                      FormatCase{at_nanos(LLONG_MIN), "1677-09-21T00:12:43.145224192"},
                      FormatCase{at_nanos(LLONG_MAX), "2262-04-11T23:47:16.854775807"}));

struct ParseCase {
    const char* text;
    std::optional<std::int64_t> nanos;  // none: must not read
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << test::printable(c.text); }

class ParseRfc3339 : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRfc3339, ReadsToUtcOrRefuses) {
    const auto& c = GetParam();
    const auto got = parse_rfc3339(c.text);
    if (!c.nanos) {
        // gtest builds the message only when the expectation fails, that is when got holds a
        // value, so *got never reads an empty optional.
        EXPECT_FALSE(got.has_value()) << format_timestamp(*got);
    } else {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->time_since_epoch().count(), *c.nanos) << format_timestamp(*got);
    }
}

// Accepted rows name this instant or a small offset from it, so only the spelling varies.
constexpr std::int64_t k0800 = 1791446400 * kSecond;  // 2026-10-08T08:00:00Z
constexpr std::nullopt_t kNone = std::nullopt;

// Accepted spellings: lower-case t and z, a space for T, -00:00, and UTC with or without a space.
// Offsets are subtracted, so 10:00+02:00 is 08:00Z. Fraction digits past nine are cut, not rounded
// (…789999 gives …789). Second 60 reads as the next second.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseRfc3339,
    ::testing::Values(ParseCase{"2026-10-08T08:00:00Z", k0800},
                      ParseCase{"2026-10-08t08:00:00z", k0800},
                      ParseCase{"2026-10-08 08:00:00Z", k0800},
                      ParseCase{"2026-10-08T08:00:00+00:00", k0800},
                      ParseCase{"2026-10-08T08:00:00-00:00", k0800},
                      ParseCase{"2026-10-08T10:00:00+02:00", k0800},
                      ParseCase{"2026-10-08T03:30:00-04:30", k0800},
                      ParseCase{"2026-10-09T07:59:00+23:59", k0800},
                      ParseCase{"2026-10-08T08:00:00UTC", k0800},
                      ParseCase{"2026-10-08T08:00:00 utc", k0800},
                      ParseCase{"2026-10-08 08:00:00 +00:00", k0800},
                      ParseCase{"2026-10-08T08:00:00.5Z", k0800 + 500'000'000},
                      ParseCase{"2026-10-08T08:00:00.000001Z", k0800 + 1'000},
                      ParseCase{"2026-10-08T08:00:00.123456789Z", k0800 + 123'456'789},
                      ParseCase{"2026-10-08T08:00:00.123456789999Z", k0800 + 123'456'789},
                      ParseCase{"2026-10-08T10:00:00.25+02:00", k0800 + 250'000'000},
                      ParseCase{"2026-10-08T07:59:60Z", k0800},
                      ParseCase{"2024-02-29T00:00:00Z", 1709164800 * kSecond},
                      ParseCase{"2000-02-29T00:00:00Z", 951782400 * kSecond},
                      ParseCase{"1969-12-31T23:59:59.999999999Z", -1},
                      ParseCase{"1970-01-01T01:00:00+01:00", 0},
                      ParseCase{"1677-09-21T00:12:43.145224192Z", LLONG_MIN},
                      ParseCase{"2262-04-11T23:47:16.854775807Z", LLONG_MAX}));

// Refused: missing parts, a dot with no digits, spaces at the ends or doubled before the zone,
// offsets not written as ±hh:mm or with hours above 23 or minutes above 59, GMT, out-of-range
// fields, days past the month's end, and years not written as four digits. Range is checked after
// the offset is applied, so a -01:00 offset pushes the last in-range second an hour past the top.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseRfc3339,
    ::testing::Values(ParseCase{"", kNone}, ParseCase{"2026-10-08", kNone},
                      ParseCase{"2026-10-08T08:00:00", kNone}, ParseCase{"2026-10-08T08:00Z", kNone},
                      ParseCase{"2026-10-08X08:00:00Z", kNone}, ParseCase{"2026-10-08T08:00:00.Z", kNone},
                      ParseCase{"2026-10-08T08:00:00Z ", kNone}, ParseCase{" 2026-10-08T08:00:00Z", kNone},
                      ParseCase{"2026-10-08T08:00:00  Z", kNone}, ParseCase{"2026-10-08T08:00:00+0200", kNone},
                      ParseCase{"2026-10-08T08:00:00+02", kNone}, ParseCase{"2026-10-08T08:00:00+24:00", kNone},
                      ParseCase{"2026-10-08T08:00:00+02:60", kNone}, ParseCase{"2026-10-08T08:00:00GMT", kNone},
                      ParseCase{"2026-10-08T24:00:00Z", kNone}, ParseCase{"2026-10-08T08:60:00Z", kNone},
                      ParseCase{"2026-10-08T08:00:61Z", kNone}, ParseCase{"2026-13-01T08:00:00Z", kNone},
                      ParseCase{"2026-00-01T08:00:00Z", kNone}, ParseCase{"2026-04-31T08:00:00Z", kNone},
                      ParseCase{"2023-02-29T00:00:00Z", kNone}, ParseCase{"2100-02-29T00:00:00Z", kNone},
                      ParseCase{"26-10-08T08:00:00Z", kNone}, ParseCase{"2026-1-08T08:00:00Z", kNone},
                      ParseCase{"+2026-10-08T08:00:00Z", kNone},
                      // Outside the nanosecond range, however written.
                      ParseCase{"9999-12-31T23:59:59Z", kNone}, ParseCase{"0000-01-01T00:00:00Z", kNone},
                      ParseCase{"1677-09-21T00:12:43.145224191Z", kNone},
                      ParseCase{"2262-04-11T23:47:16.854775808Z", kNone},
                      ParseCase{"2262-04-11T23:47:16-01:00", kNone},
                      ParseCase{"1677-09-21T00:12:44+01:00", kNone}));

TEST(Timestamps, FormattedTextReadsBackToTheSameInstant) {
    for (const std::int64_t ns : {std::int64_t{0}, std::int64_t{-1}, k0800 + 1, k0800 + 500'000'000,
                                  std::int64_t{LLONG_MIN}, std::int64_t{LLONG_MAX}, std::int64_t{-1'234'567'891'011}}) {
        const Timestamp t = at_nanos(ns);
        // Both output forms must parse back to the exact count, including the int64 ends and a
        // negative count with a fraction.
        EXPECT_EQ(parse_rfc3339(format_timestamp(t)), t) << ns;
        EXPECT_EQ(parse_rfc3339(format_calendar_time(t)), t) << ns;
    }
}

TEST(Timestamps, TextOrderIsTimeOrder) {
    // Records are sorted by their timestamp texts byte by byte.
    const std::vector<Timestamp> times = {at_seconds(k0800 / kSecond), at_seconds(k0800 / kSecond, 1),
                                          at_seconds(k0800 / kSecond, 1'000), at_seconds(k0800 / kSecond, 500'000'000),
                                          at_seconds(k0800 / kSecond + 1)};
    // The whole-second text has '+' where the others have '.', and '+' sorts before '.'. The
    // fractions then compare digit by digit, which matches their values because they are written
    // left-aligned.
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
        EXPECT_LT(format_timestamp(times[i]), format_timestamp(times[i + 1])) << i;
    }
}

TEST(Timestamps, UnixSecondsRoundDown) {
    // unix_seconds rounds down, so -1 ns falls in second -1, not 0.
    EXPECT_EQ(unix_seconds(at_seconds(1791446400, 999'999'999)), 1791446400);
    EXPECT_EQ(unix_seconds(at_nanos(-1)), -1);
    EXPECT_EQ(unix_seconds(at_nanos(0)), 0);
    // Reading std::time before and after brackets the call, so the check holds even if the second
    // ticks over in between.
    const std::int64_t before = std::time(nullptr);
    const std::int64_t now = unix_seconds_now();
    const std::int64_t after = std::time(nullptr);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(Timestamps, ShiftsRefuseToOverflow) {
    // 2 * 3600 * kSecond puts the start two hours after k0800.
    const Timestamp start = at_nanos(k0800 + 2 * 3600 * kSecond);  // 10:00:00Z
    EXPECT_EQ(add_minutes(start, -1), at_nanos(k0800 + (2 * 3600 - 60) * kSecond));
    EXPECT_EQ(add_seconds(start, 600), at_nanos(k0800 + (2 * 3600 + 600) * kSecond));
    EXPECT_EQ(add_minutes(start, 0), start);
    // The first two calls overflow while minutes are turned into seconds, and the third while
    // seconds are turned into nanoseconds. The 300- and 400-year shifts convert fine but land
    // outside the range.
    EXPECT_FALSE(add_minutes(start, LLONG_MAX / 60 + 1).has_value());  // minutes to seconds
    EXPECT_FALSE(add_minutes(start, LLONG_MIN).has_value());
    EXPECT_FALSE(add_seconds(start, LLONG_MAX / kSecond + 1).has_value());  // seconds to nanoseconds
    EXPECT_FALSE(add_minutes(start, 300LL * 365 * 24 * 60).has_value());    // past 2262
    EXPECT_FALSE(add_minutes(start, -400LL * 365 * 24 * 60).has_value());   // before 1677
    // A shift that lands exactly on LLONG_MAX is still accepted.
    EXPECT_EQ(add_seconds(at_nanos(LLONG_MAX - kSecond), 1), at_nanos(LLONG_MAX));
}

}  // namespace
}  // namespace tolvan::util
