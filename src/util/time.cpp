/*
 * Writes Timestamps as RFC 3339 text and reads RFC 3339 text back, leaving the calendar arithmetic
 * to the date library. format_with_zone splits an instant into its UTC day and the nanoseconds
 * within that day, then writes fixed-width digits. parse_rfc3339 walks the text with a
 * bounds-checked Reader, validates each field, folds the offset in and hands seconds and
 * nanoseconds to checked_timestamp. The add_ functions use the same 128-bit check, so a result
 * outside Timestamp's range comes back as none.
 */
#include "util/time.h"

#include <date/date.h>

#include <cstdint>

namespace tolvan::util {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Writes value as exactly width digits, filling from the right and padding with zeros; a wider
// value keeps only its low digits. out ends just past the digits, ready for the next separator.
void put_digits(char*& out, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out += width;
}

std::string format_with_zone(Timestamp t, std::string_view zone) {
    // floor, not truncation, keeps nanos_of_day within a single day for instants before the epoch:
    // one nanosecond before midnight is the previous day at 23:59:59.999999999.
    const auto day = date::floor<date::days>(t);
    const date::year_month_day ymd{day};
    const std::int64_t nanos_of_day = (t - day).count();
    const std::int64_t secs = nanos_of_day / kNanosPerSecond;
    const std::int64_t frac = nanos_of_day % kNanosPerSecond;

    char buf[48];
    char* out = buf;
    put_digits(out, static_cast<int>(ymd.year()), 4);
    *out++ = '-';
    put_digits(out, static_cast<unsigned>(ymd.month()), 2);
    *out++ = '-';
    put_digits(out, static_cast<unsigned>(ymd.day()), 2);
    *out++ = 'T';
    put_digits(out, secs / 3600, 2);
    *out++ = ':';
    put_digits(out, secs / 60 % 60, 2);
    *out++ = ':';
    put_digits(out, secs % 60, 2);
    if (frac != 0) {
        *out++ = '.';
        // Picks the shortest exact group: 1,500,000 ns is not a whole number of milliseconds but
        // is one of microseconds, so it is written as ".001500".
        if (frac % 1'000'000 == 0) {
            put_digits(out, frac / 1'000'000, 3);
        } else if (frac % 1'000 == 0) {
            put_digits(out, frac / 1'000, 6);
        } else {
            put_digits(out, frac, 9);
        }
    }
    std::string text(buf, out);
    text += zone;
    return text;
}

// A cursor over the text being parsed; every read checks the bounds.
struct Reader {
    std::string_view s;
    std::size_t i = 0;

    bool at_end() const { return i >= s.size(); }
    bool is_digit() const { return !at_end() && s[i] >= '0' && s[i] <= '9'; }

    bool digits(int count, int& value) {
        value = 0;
        for (int k = 0; k < count; ++k) {
            if (!is_digit()) return false;
            value = value * 10 + (s[i++] - '0');
        }
        return true;
    }
    bool take(char c) {
        if (at_end() || s[i] != c) return false;
        ++i;
        return true;
    }
};

bool iequals_ascii(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char c = a[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[k]) return false;
    }
    return true;
}

// The offset east of UTC in seconds, or none.
std::optional<std::int64_t> parse_offset(std::string_view rest) {
    // The whole rest must be the offset, so any text after it is refused; "-02:00" gives -7200.
    if (rest == "Z" || rest == "z" || iequals_ascii(rest, "utc")) return 0;
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
    Reader r{rest, 1};
    int hours = 0;
    int minutes = 0;
    if (!r.digits(2, hours) || !r.take(':') || !r.digits(2, minutes) || !r.at_end()) {
        return std::nullopt;
    }
    if (hours > 23 || minutes > 59) return std::nullopt;
    const std::int64_t offset = hours * 3600 + minutes * 60;
    return rest[0] == '-' ? -offset : offset;
}

// seconds and nanoseconds as one Timestamp, or none outside its range. The
// sum is taken in 128 bits: near the ends of the range the seconds alone can
// overflow 64-bit nanoseconds while the sum still fits.
std::optional<Timestamp> checked_timestamp(std::int64_t seconds, std::int64_t nanos) {
    const __int128 total = static_cast<__int128>(seconds) * kNanosPerSecond + nanos;
    if (total < INT64_MIN || total > INT64_MAX) return std::nullopt;
    return Timestamp{std::chrono::nanoseconds{static_cast<std::int64_t>(total)}};
}

}  // namespace

Timestamp now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::int64_t unix_seconds(Timestamp t) {
    // floor rounds toward the past: half a second before the epoch gives -1, not 0.
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

std::int64_t unix_seconds_now() { return unix_seconds(now_utc()); }

std::string format_timestamp(Timestamp t) { return format_with_zone(t, "+00:00"); }

std::string format_calendar_time(Timestamp t) { return format_with_zone(t, "Z"); }

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
    Reader r{text};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!r.digits(4, year) || !r.take('-') || !r.digits(2, month) || !r.take('-') ||
        !r.digits(2, day)) {
        return std::nullopt;
    }
    if (!r.take('T') && !r.take('t') && !r.take(' ')) return std::nullopt;
    if (!r.digits(2, hour) || !r.take(':') || !r.digits(2, minute) || !r.take(':') ||
        !r.digits(2, second)) {
        return std::nullopt;
    }
    std::int64_t frac = 0;
    if (r.take('.')) {
        std::size_t count = 0;
        // Digits past the ninth are read but dropped, so the fraction is cut off, not rounded;
        // ".5" scales up to 500000000 ns.
        for (; r.is_digit(); ++r.i, ++count) {
            if (count < 9) frac = frac * 10 + (text[r.i] - '0');
        }
        if (count == 0) return std::nullopt;
        for (; count < 9; ++count) frac *= 10;
    }
    // At most one blank before the offset; parse_offset sees everything after it.
    r.take(' ');
    const auto offset = parse_offset(text.substr(r.i));
    if (!offset) return std::nullopt;

    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // ok() checks the day against the month's length, leap years included. A second of 60 passes
    // here and the sum below carries it into the next minute.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

    // Years 0000-9999 in seconds stay far inside 64 bits; only the step to
    // nanoseconds can leave the range.
    const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
    // Subtracting the offset turns local time into UTC: 10:00:00+02:00 gives 08:00:00.
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - *offset;
    return checked_timestamp(seconds, frac);
}

std::optional<Timestamp> add_seconds(Timestamp t, std::int64_t seconds) {
    return checked_timestamp(seconds, t.time_since_epoch().count());
}

std::optional<Timestamp> add_minutes(Timestamp t, std::int64_t minutes) {
    std::int64_t seconds = 0;
    // minutes times 60 is checked in 64 bits first; add_seconds then checks the nanosecond total
    // in 128 bits.
    if (__builtin_mul_overflow(minutes, std::int64_t{60}, &seconds)) return std::nullopt;
    return add_seconds(t, seconds);
}

}  // namespace tolvan::util
