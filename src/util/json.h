// JSON for the whole program: one writer and one strict reader over nlohmann's
// values, so that every file, reply and payload has the same exact text form.
//
// Two kinds of object:
//  - Record (ordered_json): a record written with its members in declared order,
//    an absent optional written as null (settings.json, meeting.json, ...);
//  - Value (json): a free object built by the program, whose members come out in
//    ascending byte order of the key (std::map orders std::string by bytes).
//
// Always write through write_compact/write_pretty, never nlohmann's dump(): dump()
// throws on invalid UTF-8, does not give the shortest round-trip number and
// recurses once per level of nesting; these writers keep their own stack.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tolvan::util::json {

using Value = nlohmann::json;
using Record = nlohmann::ordered_json;

// The whole value without any white space.
std::string write_compact(const Value& value);
std::string write_compact(const Record& value);

// Two spaces of indentation per level, each member and element on a line of its
// own, ": " after a key, "[]" and "{}" for empty containers, and no line break
// after the closing bracket.
std::string write_pretty(const Value& value);
std::string write_pretty(const Record& value);

// A JSON string literal: only the quotation mark, the backslash and the controls
// below U+0020 are escaped (\b \t \n \f \r, the others as \u00xx in lower-case
// hex); every other character is written unchanged. Invalid UTF-8 becomes U+FFFD
// (one per maximal invalid subsequence) instead of failing.
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// The shortest decimal text that reads back to the same double, always showing a
// fraction or an exponent ("1.0", "0.1", "1e-07"). Non-finite values, which JSON
// cannot hold, are written "null".
std::string format_double(double value);

// The text replaced by U+FFFD wherever it is not valid UTF-8.
std::string to_valid_utf8(std::string_view text);

// An optional text as a record member: the text, or null when absent.
inline Record optional_text(const std::optional<std::string>& text) {
    return text ? Record(*text) : Record(nullptr);
}
inline Value optional_text_value(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value(nullptr);
}

// How a reader's error names a value it did not expect: `string "x"`,
// "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map" or
// "sequence".
std::string unexpected_text(const Value& value);
std::string unexpected_text(const Record& value);

// The reader's error "invalid type: <unexpected>, expected <expected>".
Error invalid_type(const Value& value, std::string_view expected);
Error invalid_type(const Record& value, std::string_view expected);

// How deep a value read from text may nest: the number of arrays and objects
// open at its deepest point ("[[]]" is 2, a lone number 0). Every real shape
// this program reads stays far below; deeper text is not readable JSON, so no
// later copy, conversion or comparison of a value, which nlohmann does by
// recursion, can run out of stack.
inline constexpr std::size_t kMaxDepth = 512;

// The text of the reader's error for a value nested deeper than kMaxDepth.
std::string too_deep_text();

// Strict readers: exactly one JSON value, optionally surrounded by JSON white
// space (space, tab, line feed, carriage return) and nothing else (no byte-order
// mark, no comments, no trailing text). A key given twice in any object, at any
// depth, is refused, and so is nesting deeper than kMaxDepth. Never throws.
Result<Value> parse_value(std::string_view text);
Result<Record> parse_record(std::string_view text);

// What a lenient reader tells of the parts it did not take as they stand. A
// path leads from the root down: an object member by its key, an array
// element by its index written in decimal.
struct LenientObserver {
    // A key given again in one object (`path` leads to that object).
    std::function<void(const std::vector<std::string>& path, const std::string& key)> duplicate_key;
    // An array or object that would open deeper than kMaxDepth (`path` leads
    // to it): it is read as null and the reading goes on. Without this
    // observer such text is refused.
    std::function<void(const std::vector<std::string>& path)> too_deep;
};

// Lenient readers, for the places that have always taken text the way
// nlohmann's own parse does: a repeated key keeps the place of its first
// occurrence and takes its last value, and a byte-order mark before the value
// is skipped. Nesting deeper than kMaxDepth is refused all the same, unless
// `observer` takes it. Never throws.
Result<Value> parse_value_lenient(std::string_view text, const LenientObserver& observer = {});
Result<Record> parse_record_lenient(std::string_view text);

}  // namespace tolvan::util::json
