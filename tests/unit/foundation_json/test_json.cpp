/*
 * Tests the JSON layer: how numbers and strings are written, the strict and lenient readers, the
 * nesting limit, and the error texts. Record keeps keys in the order they were added or read,
 * while Value writes them sorted by bytes. Strict readers refuse repeated keys, trailing data and
 * invalid UTF-8. Lenient readers keep the last of repeated keys and can report faults to a
 * LenientObserver. Every reader stops at kMaxDepth levels, while both writers handle far deeper
 * values without recursing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "util/json.h"

namespace tolvan::util::json {
namespace {

struct FloatCase {
    double value;
    const char* text;
};

// Each double is written in the shortest form that reads back to the same bits, always with a "."
// or an exponent so it stays a float. So 100.0 keeps ".0" rather than becoming 100, and 1e-7 gets
// a two-digit exponent, "1e-07".
TEST(JsonFloat, ShortestRoundTripWithFractionOrExponent) {
    const FloatCase cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e-7, "1e-07"},
        {123456789012.5, "123456789012.5"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e300, "1e+300"},
        {-2.5, "-2.5"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        const std::string text = format_double(c.value);
        EXPECT_EQ(text, c.text);
        // Reads back to the same bits.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
    // Infinity and NaN cannot be written as JSON numbers, so both come out as null.
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(format_double(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(JsonFloat, DoublesInValuesUseTheShortForm) {
    Record r = Record::object();
    r["start"] = 1.0;
    r["end"] = 0.1;
    r["n"] = 7;
    // The largest uint64 and the smallest int64 must come out exactly, digit for digit.
    r["u"] = std::numeric_limits<std::uint64_t>::max();
    r["neg"] = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(write_compact(r),
              R"({"start":1.0,"end":0.1,"n":7,"u":18446744073709551615,"neg":-9223372036854775808})");
}

struct EscapeCase {
    std::string in;
    std::string out;
};

TEST(JsonString, EscapesOnlyQuoteBackslashAndControls) {
    const EscapeCase cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"/ \x7f", "\"/ \x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99\""},
        {"<script>&'", "\"<script>&'\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.in), c.out);
    }
}

TEST(JsonString, InvalidUtf8BecomesReplacementCharacter) {
    const std::string fffd = "\xef\xbf\xbd";
    // A start that is cut short but valid so far becomes one replacement, as the two bytes before
    // "x" do. Bytes that can never form a valid character become one replacement each, as in the
    // overlong, surrogate and above-range cases.
    const EscapeCase cases[] = {
        {"a\xff" "b", "\"a" + fffd + "b\""},                   // never a UTF-8 byte
        {"\xc3", "\"" + fffd + "\""},                           // cut short at the end
        {"\xc0\xaf", "\"" + fffd + fffd + "\""},                // overlong "/"
        {"\xed\xa0\x80", "\"" + fffd + fffd + fffd + "\""},     // a surrogate
        {"\xe2\x82" "x", "\"" + fffd + "x\""},                  // one maximal subpart
        {"\xf4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // above U+10FFFF
        {"\xf0\x9f\x8e", "\"" + fffd + "\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.in), c.out);
    }
    // Nothing throws on the way out, where nlohmann's dump() would.
    Value v = Value::object();
    // Both the key and the string value hold invalid bytes, and both are replaced when written.
    v["k\xff"] = std::string("\xfe");
    EXPECT_EQ(write_compact(v), "{\"k" + fffd + "\":\"" + fffd + "\"}");
    EXPECT_EQ(to_valid_utf8("ok\xc3"), "ok" + fffd);
}

TEST(JsonWrite, PrettyForm) {
    Record r = Record::object();
    r["b"] = "x";
    r["a"] = Record::array();
    r["c"] = Record::object();
    r["d"] = Record::array({1, Record::object({{"z", nullptr}, {"y", true}})});
    // Record keeps insertion order b, a, c, d, and empty containers stay on one line as [] and {}.
    EXPECT_EQ(write_pretty(r),
              "{\n"
              "  \"b\": \"x\",\n"
              "  \"a\": [],\n"
              "  \"c\": {},\n"
              "  \"d\": [\n"
              "    1,\n"
              "    {\n"
              "      \"z\": null,\n"
              "      \"y\": true\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(write_compact(r), R"({"b":"x","a":[],"c":{},"d":[1,{"z":null,"y":true}]})");
}

TEST(JsonWrite, FreeValuesSortKeysByBytes) {
    Value v = Value::object();
    v["b"] = 1;
    v["B"] = 2;
    v["\xc3\xa9"] = 3;
    v["a"] = 4;
    v["aa"] = 5;
    // Keys are ordered by raw bytes: upper case comes before lower, a key before a longer key it
    // prefixes, and the multi-byte key last.
    EXPECT_EQ(write_compact(v), "{\"B\":2,\"a\":4,\"aa\":5,\"b\":1,\"\xc3\xa9\":3}");
}

struct ParseCase {
    std::string text;
    bool ok;
};

TEST(JsonParse, StrictReader) {
    // Both readers must agree on every case.
    const ParseCase cases[] = {
        {R"({"a":1})", true},
        {" \t\r\n{\"a\":1} \t\r\n", true},
        {R"([1,2,{"x":[{}]}])", true},
        {"\"text\"", true},
        {"-0", true},
        {R"({"a":1,"a":2})", false},                    // duplicate at the top
        {R"({"a":{"b":1,"c":{"d":1,"d":1}}})", false},  // duplicate deep down
        {R"([{"k":1},{"k":1,"k":2}])", false},         // duplicate inside an array
        {R"({"a":1,"A":1})", true},                     // keys differ by case
        {R"({"a":{"k":1},"b":{"k":1}})", true},        // same key in two objects
        {R"({"a":1}x)", false},                         // trailing garbage
        {R"({"a":1} {})", false},                       // a second value
        {"{\"a\":1}\f", false},                         // form feed is no JSON white space
        {"{\"a\":1}\v", false},
        {"{\"a\":1}\xc2\xa0", false},                   // nor is a no-break space
        {std::string("{\"a\":1}\0", 8), false},
        {std::string("{\"a\":1}\0junk", 12), false},  // nothing hides after a NUL
        {"\xef\xbb\xbf{\"a\":1}", false},               // byte-order mark
        {"", false},
        {"   ", false},
        {R"({"a":1,})", false},
        {"{\"a\":\"\xff\"}", false},                    // invalid UTF-8 inside a string
        {R"({"a":"\ud800"})", false},                   // lone surrogate escape
        {"/* c */ {}", false},
        {"[1e400]", false},
        {"NaN", false},
    };
    for (const auto& c : cases) {
        auto v = parse_value(c.text);
        auto r = parse_record(c.text);
        EXPECT_EQ(v.ok(), c.ok) << c.text << (v ? "" : " -> " + v.error().full_text());
        EXPECT_EQ(r.ok(), c.ok) << c.text;
    }
}

// A repeated key is named in the error. Other syntax faults keep "invalid JSON" as the message and
// carry the detail in a cause, which shows up in full_text.
TEST(JsonParse, ErrorsSayWhy) {
    auto dup = parse_value(R"({"x":{"k":1,"k":2}})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().full_text(), "invalid JSON: duplicate key \"k\"");
    auto trailing = parse_value("{} x");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().message(), "invalid JSON");
    EXPECT_NE(trailing.error().full_text().find("syntax error"), std::string::npos)
        << trailing.error().full_text();
}

TEST(JsonParse, RecordKeepsTheFileOrderAndValues) {
    auto r = parse_record(R"({"z":1,"a":[true,null,"s",-5,18446744073709551615,0.5],"m":{}})");
    ASSERT_TRUE(r) << r.error().full_text();
    // parse_record keeps the file's key order and every value, including the full uint64 and 0.5,
    // so writing it back gives the same text. parse_value instead writes its keys sorted.
    EXPECT_EQ(write_compact(*r), R"({"z":1,"a":[true,null,"s",-5,18446744073709551615,0.5],"m":{}})");
    auto v = parse_value(R"({"z":1,"a":2})");
    ASSERT_TRUE(v);
    EXPECT_EQ(write_compact(*v), R"({"a":2,"z":1})");
}

// `depth` arrays or objects, one inside the other, around a 1.
std::string nested(std::size_t depth, bool objects = false) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += objects ? "{\"k\":" : "[";
    out += "1";
    for (std::size_t i = 0; i < depth; ++i) out += objects ? "}" : "]";
    return out;
}

// nested(kMaxDepth) is exactly 512 levels. One level more fails in all four readers, strict or
// lenient, for arrays and objects alike.
TEST(JsonParse, NestingIsBoundedAt512Levels) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Depth counts along one path, not over the whole text, so two siblings each at the limit
    // pass. The 400000-level texts must be refused without running out of stack.
    const Case cases[] = {
        {nested(kMaxDepth), true},
        {nested(kMaxDepth + 1), false},
        {nested(kMaxDepth, true), true},
        {nested(kMaxDepth + 1, true), false},
        // A deep array inside a shallow object, and the limit reached twice side by side.
        {"{\"a\":" + nested(kMaxDepth - 1) + ",\"b\":" + nested(kMaxDepth - 1) + "}", true},
        {"{\"a\":" + nested(kMaxDepth - 1) + ",\"b\":" + nested(kMaxDepth) + "}", false},
        // Far too deep, about 800 kB: refused without running out of stack.
        {std::string(400000, '[') + std::string(400000, ']'), false},
        {std::string(400000, '['), false},
    };
    // Each reader: whether it read the text, and the text written back or the error.
    using Reader = std::function<std::pair<bool, std::string>(const std::string&)>;
    // Turns any reader's result into ok plus either the text written back or the error's full
    // text, so all four readers are checked alike.
    auto of = [](auto result) -> std::pair<bool, std::string> {
        if (!result) return {false, result.error().full_text()};
        return {true, write_compact(*result)};
    };
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"parse_value", [&](const std::string& t) { return of(parse_value(t)); }},
        {"parse_record", [&](const std::string& t) { return of(parse_record(t)); }},
        {"parse_value_lenient", [&](const std::string& t) { return of(parse_value_lenient(t)); }},
        {"parse_record_lenient", [&](const std::string& t) { return of(parse_record_lenient(t)); }},
    };
    for (const auto& c : cases) {
        for (const auto& [name, read] : readers) {
            auto [ok, text] = read(c.text);
            EXPECT_EQ(ok, c.ok) << name << " " << c.text.substr(0, 40) << "...";
            if (ok) {
                // A value at the limit must write back byte for byte.
                EXPECT_EQ(text, c.text) << name;
            } else if (c.text.back() != '[') {
                EXPECT_EQ(text, "invalid JSON: nested deeper than 512 levels") << name;
            }
        }
    }
}

TEST(JsonWrite, DeepValuesAreWrittenWithoutRecursion) {
    // Deeper than any reader lets through: built here, as no text could give it.
    constexpr std::size_t kDepth = 100000;
    Value deep = Value::array();
    Value* inner = &deep;
    // Each pass wraps one more object holding an array under "k", so every level after the first
    // adds the opening {"k":[ and the closing ]}.
    for (std::size_t i = 1; i < kDepth; ++i) {
        inner->push_back(Value::object());
        inner = &inner->back();
        (*inner)["k"] = Value::array();
        inner = &(*inner)["k"];
    }
    inner->push_back(1);
    const std::string compact = write_compact(deep);
    // The outer brackets and the 1 give 3 characters. Each of the other 99999 levels adds 6
    // characters before the 1 and 2 after, so 3 + 99999 × 8 = 799995. The 1 sits at 1 + 99999 × 6
    // = 599995.
    EXPECT_EQ(compact.size(), 3 + (kDepth - 1) * 8);
    EXPECT_EQ(compact.substr(0, 14), "[{\"k\":[{\"k\":[{");
    EXPECT_EQ(compact.find('1'), 1 + (kDepth - 1) * 6);
    EXPECT_EQ(compact.substr(compact.size() - 9), "]}]}]}]}]");
    // The pretty form goes the same way; its indentation alone would grow
    // with the square of the depth, so a shallower value shows it.
    Value shallow = Value::array();
    inner = &shallow;
    for (int i = 0; i < 3; ++i) {
        inner->push_back(Value::array());
        inner = &inner->back();
    }
    // Each level indents two more spaces, and the innermost empty array stays as [].
    EXPECT_EQ(write_pretty(shallow), "[\n  [\n    [\n      []\n    ]\n  ]\n]");
}

TEST(JsonWrite, PrettyAndCompactForms) {
    auto r = parse_record(R"({"z":[1,{"a":[],"b":{}}],"y":"t","x":{"q":[null,true]}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(write_compact(*r), R"({"z":[1,{"a":[],"b":{}}],"y":"t","x":{"q":[null,true]}})");
    EXPECT_EQ(write_pretty(*r),
              "{\n  \"z\": [\n    1,\n    {\n      \"a\": [],\n      \"b\": {}\n    }\n  ],\n  \"y\": \"t\",\n"
              "  \"x\": {\n    \"q\": [\n      null,\n      true\n    ]\n  }\n}");
    // A scalar or an empty container at the top is written alone, with no newline.
    EXPECT_EQ(write_pretty(Record(5)), "5");
    EXPECT_EQ(write_pretty(Record::array()), "[]");
}

TEST(JsonParseLenient, RepeatedKeysTakeTheLastValueInTheFirstPlace) {
    // "b" repeats: its last value, 3, stays in its first place before "a". The inner "x" likewise
    // ends as [2].
    auto r = parse_record_lenient(R"({"b":1,"a":{"x":1,"x":[2]},"b":3})");
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(write_compact(*r), R"({"b":3,"a":{"x":[2]}})");
    auto v = parse_value_lenient(R"({"b":1,"a":2,"b":{"c":3}})");
    ASSERT_TRUE(v);
    // parse_value_lenient also keeps the last value, but then writes keys sorted, so "a" comes
    // first.
    EXPECT_EQ(write_compact(*v), R"({"a":2,"b":{"c":3}})");
    // Like nlohmann's own parse, a byte-order mark is skipped; other faults stay faults.
    EXPECT_TRUE(parse_value_lenient("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(parse_value_lenient("{} x"));
    EXPECT_FALSE(parse_record_lenient("[1,]"));
}

TEST(JsonParseLenient, TheObserverIsToldWhereEachFaultIs) {
    std::vector<std::string> told;
    auto joined = [](const std::vector<std::string>& path) {
        std::string out;
        for (const auto& p : path) out += "/" + p;
        return out;
    };
    LenientObserver observer;
    // Each callback gets the path of the enclosing containers, with array positions as numbers,
    // plus the repeated key. The top level has an empty path, hence the double space in "duplicate
    // k".
    observer.duplicate_key = [&](const std::vector<std::string>& path, const std::string& key) {
        told.push_back("duplicate " + joined(path) + " " + key);
    };
    observer.too_deep = [&](const std::vector<std::string>& path) { told.push_back("deep " + joined(path)); };
    const std::string text = R"({"k":1,"k":2,"a":[{"x":1},{"y":{"z":0,"z":[1]}}],"d":)" + nested(kMaxDepth) +
                             R"(,"after":[1,1]})";
    auto v = parse_value_lenient(text, observer);
    ASSERT_TRUE(v) << v.error().full_text();
    std::string deep_path = "deep /d";
    // "d" sits one level down, so its innermost array is one level past the limit. The report
    // points there: "d", then index 0 in each of the kMaxDepth − 1 arrays around it.
    for (std::size_t i = 0; i + 1 < kMaxDepth; ++i) deep_path += "/0";
    EXPECT_EQ(told, (std::vector<std::string>{"duplicate  k", "duplicate /a/1/y z", deep_path}));
    // The part too deep reads as null; all around it is read.
    std::string expected_d = "null";
    // That innermost array reads as null, leaving kMaxDepth − 1 arrays around it.
    for (std::size_t i = 0; i + 1 < kMaxDepth; ++i) expected_d = "[" + expected_d + "]";
    // The result is written sorted by bytes, with each repeated key holding its last value.
    EXPECT_EQ(write_compact(*v), R"({"a":[{"x":1},{"y":{"z":[1]}}],"after":[1,1],"d":)" + expected_d + R"(,"k":2})");
    // Without an observer for depth the same text is refused.
    EXPECT_FALSE(parse_value_lenient(text));
}

// Each text names the kind of value found. A string's text is quoted, floats and integers appear
// in backticks, arrays read as "sequence" and objects as "map".
TEST(JsonErrorText, DescribesUnexpectedValues) {
    EXPECT_EQ(invalid_type(Value("yes"), "a boolean").message(),
              "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(unexpected_text(Value(1.5)), "floating point `1.5`");
    EXPECT_EQ(unexpected_text(Value(-3)), "integer `-3`");
    EXPECT_EQ(unexpected_text(Value(nullptr)), "null");
    EXPECT_EQ(unexpected_text(Value::array()), "sequence");
    EXPECT_EQ(unexpected_text(Record::object()), "map");
    EXPECT_EQ(unexpected_text(Value(false)), "boolean `false`");
}

}  // namespace
}  // namespace tolvan::util::json
