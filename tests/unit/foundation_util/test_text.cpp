/*
 * Checks the Unicode text helpers on UTF-8 input: trimming and splitting at White_Space, repairing
 * invalid sequences, full lower-casing, character classes, and encoding and decoding single
 * characters. The parameterised suites share the Case row of input and expected output, and the
 * rest loop over inline tables. Trim and split keep invalid bytes as they are, while sanitize,
 * to_lower and append_utf8 turn them into U+FFFD.
 */
#include <gtest/gtest.h>

#include "util/text.h"
#include "unit/foundation_util/printable.h"

namespace tolvan::util {
namespace {

using Pieces = std::vector<std::string_view>;

struct Case {
    std::string input;
    std::string expected;
};
// Rows are printed by their input through printable, since many inputs are invisible characters or
// invalid bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << test::printable(c.input); }

class TrimWhiteSpace : public ::testing::TestWithParam<Case> {};

TEST_P(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_white_space(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimWhiteSpace,
    ::testing::Values(Case{"  Weekly sync  ", "Weekly sync"}, Case{"", ""}, Case{" \t\n ", ""},
                      Case{"\u00A0Call\u3000", "Call"},                            // no-break and ideographic space
                      Case{"\t\n\v\f\r x y \u0085", "x y"},                        // C0 controls and next line
                      Case{"\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205Fa\u205F", "a"},
                      Case{"\u200Bzero width\u200B", "\u200Bzero width\u200B"},    // not White_Space
                      Case{"\uFEFFbom", "\uFEFFbom"},                              // not White_Space
                      Case{" \xFF inside \xC3 ", "\xFF inside \xC3"},              // invalid bytes are kept
                      Case{"\xE3\x80", "\xE3\x80"}));                              // cut-off ideographic space

class SanitizeUtf8 : public ::testing::TestWithParam<Case> {};

TEST_P(SanitizeUtf8, ReplacesEachMaximalInvalidSubpart) {
    const auto& c = GetParam();
    EXPECT_EQ(sanitize_utf8(c.input), c.expected);
    // is_valid_utf8 must agree with sanitize: an input counts as valid exactly when sanitizing
    // leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.input)));
}

// Each maximal invalid subpart becomes one U+FFFD. A valid but cut-off prefix counts as one. A
// byte that cannot start or continue a sequence at that point counts alone, so overlongs,
// surrogates and values past U+10FFFF give one mark per byte (E0 must be followed by A0..BF, so E0
// 80 AF gives three).
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeUtf8,
    ::testing::Values(Case{"plain", "plain"}, Case{"é€😀\uFFFD", "é€😀\uFFFD"},
                      Case{std::string("a\0b", 3), std::string("a\0b", 3)},
                      Case{"a\xFF" "b", "a\uFFFD" "b"},
                      Case{"\xC3", "\uFFFD"},                                // cut off at the end
                      Case{"\xE2\x82" "A", "\uFFFD" "A"},                    // one mark for a cut-off prefix
                      Case{"\xF0\x9F\x98", "\uFFFD"},
                      Case{"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
                      Case{"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},            // overlong
                      Case{"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
                      Case{"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
                      Case{"\xF8\x88\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Case{"\x80\xBF", "\uFFFD\uFFFD"}));                    // lone continuation bytes

class ToLower : public ::testing::TestWithParam<Case> {};

TEST_P(ToLower, GivesFullUnicodeLowerCase) { EXPECT_EQ(to_lower(GetParam().input), GetParam().expected); }

// Greek capital sigma becomes final ς at the end of a word and σ otherwise. A lone Σ, and one
// followed by a combining mark and then a letter, stay σ. Capital sharp s becomes ß, and İ becomes
// two code points.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToLower,
    ::testing::Values(Case{"THANKS FOR WATCHING!", "thanks for watching!"}, Case{"", ""},
                      Case{"HTTPS://ZOOM.US/J/1?PWD=AB", "https://zoom.us/j/1?pwd=ab"},
                      Case{"ÀÉÎ Ø Æ", "àéî ø æ"}, Case{"ПРИВЕТ", "привет"}, Case{"Straße ẞ", "straße ß"},
                      Case{"\u01C5", "\u01C6"},              // title-case digraph
                      Case{"\u2126", "\u03C9"},              // ohm sign
                      Case{"\u0130", "i\u0307"},             // capital I with dot above
                      Case{"ΟΔΟΣ", "οδος"}, Case{"ΟΔΟΣ. ΟΔΟΣ", "οδος. οδος"}, Case{"ΣΑΣ", "σας"},
                      Case{"Σ", "σ"}, Case{"ΑΣ\u0301Β", "ασ\u0301β"},
                      Case{"A\xFF" "B", "a\uFFFD" "b"}, Case{"Ä\xC3", "ä\uFFFD"}));

TEST(Characters, LettersAndNumbers) {
    // Letters include modifier letters, a title-case digraph and Arabic script.
    for (char32_t c : {U'a', U'Z', U'é', U'ж', U'中', U'ʰ', U'ǅ', U'ا'}) {
        EXPECT_TRUE(is_letter(c)) << static_cast<unsigned>(c);
        EXPECT_TRUE(is_alphanumeric(c)) << static_cast<unsigned>(c);
    }
    // Digits of any script, fractions, Roman numerals and superscripts count as numbers, so they
    // are alphanumeric but not letters.
    for (char32_t c : {U'7', U'٣', U'½', U'Ⅻ', U'²'}) {
        EXPECT_FALSE(is_letter(c)) << static_cast<unsigned>(c);
        EXPECT_TRUE(is_alphanumeric(c)) << static_cast<unsigned>(c);
    }
    // Combining marks, emoji, the replacement character and 0x110000, past the code space, are
    // neither letters nor numbers.
    for (char32_t c : {U' ', U'_', U'\'', U'!', U'-', U'\u0301', U'\uFFFD', U'😀', char32_t{0x110000}}) {
        EXPECT_FALSE(is_letter(c)) << static_cast<unsigned>(c);
        EXPECT_FALSE(is_alphanumeric(c)) << static_cast<unsigned>(c);
    }
    EXPECT_TRUE(is_white_space(U'\u00A0'));
    EXPECT_FALSE(is_white_space(U'\u200B'));
    EXPECT_FALSE(is_white_space(U'\u180E'));  // no longer White_Space
}

TEST(Split, AtWhiteSpaceDropsEmptyPieces) {
    // A run of White_Space of any kind is one cut, and leading or trailing runs give no empty
    // piece.
    EXPECT_EQ(split_white_space(" Yes,\u00A0that\u3000\u3000works \n"), (Pieces{"Yes,", "that", "works"}));
    EXPECT_EQ(split_white_space(""), Pieces{});
    EXPECT_EQ(split_white_space(" \u2003 "), Pieces{});
    EXPECT_EQ(split_white_space("one"), Pieces{"one"});
    // An invalid byte stays inside the piece it touches, as in trimming.
    EXPECT_EQ(split_white_space("a\xFF b"), (Pieces{"a\xFF", "b"}));
}

TEST(Split, AtAnyChosenCharacters) {
    const auto cut = [](char32_t c) { return is_white_space(c) || c == U'"' || c == U'<' || c == U'>'; };
    EXPECT_EQ(split_if("Room 4 <https://zoom.us/j/1>\"https://x.example/doc\"", cut),
              (Pieces{"Room", "4", "https://zoom.us/j/1", "https://x.example/doc"}));
}

TEST(Trim, AnyChosenCharacters) {
    const auto not_alnum = [](char32_t c) { return !is_alphanumeric(c); };
    const std::vector<Case> cases = {{"\"Hello,\"", "Hello"}, {"don't", "don't"}, {"...", ""},
                                     {"¡Hola!", "Hola"},      {"(laughs)", "laughs"}, {"3.0", "3.0"},
                                     {"\xFFok\xFF", "ok"},    {"", ""}};
    // The predicate strips non-alphanumeric characters, invalid bytes included, only at the ends,
    // so "don't" and "3.0" stay whole.
    for (const auto& c : cases) EXPECT_EQ(trim_if(c.input, not_alnum), c.expected) << c.input;
}

TEST(Utf8, AppendWritesEveryLengthAndRefusesSurrogates) {
    std::string out;
    // 0xD800 is a surrogate and 0x110000 lies past U+10FFFF; each is written as U+FFFD.
    for (char32_t c : {U'A', U'é', U'€', U'😀', char32_t{0xD800}, char32_t{0x110000}}) append_utf8(out, c);
    EXPECT_EQ(out, "Aé€😀\uFFFD\uFFFD");
    std::size_t pos = 0;
    std::vector<char32_t> decoded;
    while (pos < out.size()) decoded.push_back(decode_utf8(out, pos));
    EXPECT_EQ(decoded, (std::vector<char32_t>{U'A', U'é', U'€', U'😀', 0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace tolvan::util
