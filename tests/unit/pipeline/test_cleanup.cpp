/*
 * Tests the transcript cleanup that merges a microphone track and a system-audio track. System
 * lines become "others" and microphone lines "me"; both are trimmed, and junk such as stock
 * phrases or a single bracketed remark is dropped. A microphone line is also dropped as an echo
 * when an "others" line starting within three seconds shares at least 0.6 of the smaller word set
 * built by word_set. clean_transcript then orders everything by start time, with others first when
 * starts tie.
 */
#include "pipeline/cleanup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace tolvan::pipeline {
namespace {

using meeting::Segment;
using transcribe::Raw;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- junk lines ----------------------------------------------------------------

struct JunkCase {
    std::string text;
    bool junk;
};

// Test names carry the printed parameter, and CTest's lists stumble on
// brackets and the like: only letters, digits and blanks are shown as they are.
std::string plain(const std::string& text) {
    std::string out;
    // Each byte is judged alone, so every byte of a multi-byte UTF-8 character becomes a dot.
    for (unsigned char c : text) out += std::isalnum(c) || c == ' ' ? static_cast<char>(c) : '.';
    return out;
}

// gtest finds this through argument-dependent lookup to print a parameter, so failure output shows
// the sanitized text.
void PrintTo(const JunkCase& c, std::ostream* os) { *os << plain(c.text); }

class JunkText : public ::testing::TestWithParam<JunkCase> {};

TEST_P(JunkText, Decides) { EXPECT_EQ(is_junk_text(GetParam().text), GetParam().junk) << "[" << GetParam().text << "]"; }

// Trimming also removes Unicode blanks such as no-break and em spaces, "Thank you" without its
// full stop counts as speech, and a bracketed remark only needs matching first and last bytes,
// which is why "(a) and (b)" is junk.
INSTANTIATE_TEST_SUITE_P(
    Table, JunkText,
    ::testing::Values(
        // the stock phrases, trimmed and in any case
        JunkCase{"  Thank you.  ", true}, JunkCase{"THANKS FOR WATCHING!", true}, JunkCase{"Thank you so much.", false},
        JunkCase{"Thank you", false}, JunkCase{"You", true}, JunkCase{"You?", false}, JunkCase{" . ", true},
        JunkCase{"...", false}, JunkCase{"\u00a0you\u2003", true}, JunkCase{"\tthank you.\n", true},
        // one bracketed remark, judged by the first and last byte only
        JunkCase{"[Music]", true}, JunkCase{"(laughs)", true}, JunkCase{"()", true}, JunkCase{"(", false},
        JunkCase{"(see above", false}, JunkCase{"[Music] and more", false}, JunkCase{"(a) and (b)", true},
        JunkCase{"(laughs]", false}, JunkCase{" [ applause ] ", true},
        // nothing at all
        JunkCase{"", true}, JunkCase{"   ", true}, JunkCase{"\u3000\u2028", true},
        // speech
        JunkCase{"Hello there", false}, JunkCase{"Youth", false}));

// ---- word sets -----------------------------------------------------------------

struct WordsCase {
    std::string text;
    std::set<std::string> words;
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << plain(c.text); }

class WordSet : public ::testing::TestWithParam<WordsCase> {};

TEST_P(WordSet, Collects) { EXPECT_EQ(word_set(GetParam().text), GetParam().words) << "[" << GetParam().text << "]"; }

// Words are lowercased, accented and Greek letters included; surrounding punctuation is stripped
// while inner apostrophes, colons and dashes stay, and a token of punctuation alone gives no word.
INSTANTIATE_TEST_SUITE_P(
    Table, WordSet,
    ::testing::Values(WordsCase{"Hello, hello WORLD!", {"hello", "world"}}, WordsCase{"don't stop", {"don't", "stop"}},
                      WordsCase{"...", {}}, WordsCase{"", {}}, WordsCase{" - -- ! ", {}},
                      WordsCase{"«Bonjour»\u00a0monde\u2003ÉTÉ", {"bonjour", "monde", "été"}},
                      WordsCase{"¿Qué? ¡QUÉ!", {"qué"}}, WordsCase{"12:30 pm, 12:30", {"12:30", "pm"}},
                      WordsCase{"a—b (c)", {"a—b", "c"}}, WordsCase{"東京 東京。", {"東京"}},
                      WordsCase{"ΟΔΟΣ", {"οδος"}}));

// ---- labelling and trimming -----------------------------------------------------

TEST(MapOtherSegments, LabelsTrimsAndDropsJunkInOrder) {
    // Input order is kept, an inner double blank survives trimming, and a start later than its end
    // passes through unchanged.
    std::vector<Raw> system = {{0.0, 1.5, "  Hello  there \u00a0"}, {1.5, 2.0, "[Music]"}, {2.0, 3.0, " you "},
                               {4.25, 3.0, "Second LINE."}};
    EXPECT_THAT(map_other_segments(system),
                ElementsAre(Segment{"others", 0.0, 1.5, "Hello  there"}, Segment{"others", 4.25, 3.0, "Second LINE."}));
}

TEST(MapOwnSegments, LabelsTrimsAndDropsJunk) {
    std::vector<Raw> mic = {{5.0, 6.0, "\tRight, OK\n"}, {6.0, 7.0, "Thank you."}, {1.0, 2.0, "earlier"}};
    // With no others to compare against, only junk is removed, and input order is kept even when
    // starts go backwards.
    EXPECT_THAT(map_own_segments(mic, {}),
                ElementsAre(Segment{"me", 5.0, 6.0, "Right, OK"}, Segment{"me", 1.0, 2.0, "earlier"}));
}

// ---- echoes ------------------------------------------------------------------------

struct EchoCase {
    std::string name;
    Raw mic;
    std::vector<Segment> others;
    bool dropped;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class Echo : public ::testing::TestWithParam<EchoCase> {};

TEST_P(Echo, DropsOnlyTheMicrophoneLine) {
    const EchoCase& c = GetParam();
    // Only the microphone line is checked against the given others; the expected result is whether
    // it survives.
    auto own = map_own_segments({c.mic}, c.others);
    EXPECT_EQ(own.empty(), c.dropped);
}

// Builds an others line that lasts one second unless an end is given; a negative end means no end
// was given.
Segment other(double start, std::string text, double end = -1) {
    return Segment{"others", start, end < 0 ? start + 1 : end, std::move(text)};
}

// The last argument turns each case's name into its gtest name, so a failure says which edge
// broke.
INSTANTIATE_TEST_SUITE_P(
    Table, Echo,
    ::testing::Values(
        // 3 shared of the smaller set of 3: ratio 1.0
        EchoCase{"within_window", {12.0, 13.0, "Yes, that works for me"}, {other(14.5, "yes that works")}, true},
        EchoCase{"window_edge_after", {12.0, 13.0, "Yes, that works for me"}, {other(15.0, "yes that works")}, true},
        EchoCase{"past_window_after", {12.0, 13.0, "Yes, that works for me"}, {other(15.1, "yes that works")}, false},
        EchoCase{"window_edge_before", {12.0, 13.0, "Yes, that works for me"}, {other(9.0, "yes that works")}, true},
        EchoCase{"past_window_before", {12.0, 13.0, "Yes, that works for me"}, {other(8.9, "yes that works")}, false},
        // the distance in 64-bit floats: 4.4 - 1.4 is a hair over 3.0, 4.1 - 1.1 a hair under
        EchoCase{"float_over", {1.4, 2.0, "yes that works"}, {other(4.4, "yes that works")}, false},
        EchoCase{"float_under", {1.1, 2.0, "yes that works"}, {other(4.1, "yes that works")}, true},
        // end times play no part, however far they reach
        EchoCase{"ends_ignored", {12.0, 100.0, "yes that works"}, {other(16.0, "yes that works", 13.0)}, false},
        // exactly 0.6: 3 shared words, smaller set of 5
        EchoCase{"ratio_exactly", {1.0, 2.0, "alpha beta gamma delta epsilon zeta"}, {other(1.0, "alpha beta gamma x y")}, true},
        // 0.5: 2 shared of 4
        EchoCase{"ratio_below", {1.0, 2.0, "alpha beta gamma delta"}, {other(1.0, "alpha beta x y z")}, false},
        // counts words once however often they occur, after case folding
        EchoCase{"set_not_list", {1.0, 2.0, "no no no NO no"}, {other(2.0, "No, I said no.")}, true},
        // a microphone line with no words is never an echo
        EchoCase{"empty_own_words", {1.0, 2.0, "...?"}, {other(1.0, "...?")}, false},
        EchoCase{"empty_other_words", {1.0, 2.0, "right"}, {other(1.0, "!!"), other(1.5, "...")}, false},
        // the first line out of the window, the second one matching
        EchoCase{"second_other_line", {10.0, 11.0, "see you tomorrow"},
                 {other(2.0, "see you tomorrow"), other(11.0, "Tomorrow? See you!")}, true},
        // Unicode words and case
        EchoCase{"unicode", {5.0, 6.0, "Ça marche très bien"}, {other(5.5, "ÇA MARCHE, TRÈS")}, true}),
    [](const auto& info) { return info.param.name; });

TEST(CleanTranscript, KeepsTheEchoedLineOfTheOtherSide) {
    // The echoed microphone line is dropped, but its system counterpart stays with its own times.
    auto transcript = clean_transcript({{12.0, 13.0, "Yes, that works for me"}}, {{14.5, 16.0, "yes that works"}});
    EXPECT_THAT(transcript, ElementsAre(Segment{"others", 14.5, 16.0, "yes that works"}));
}

TEST(CleanTranscript, AJunkLineOfTheOtherSideMakesNoEcho) {
    // "you" alone is junk, so it is gone before the microphone is compared.
    auto transcript = clean_transcript({{1.0, 2.0, "You there"}}, {{1.0, 2.0, "you"}});
    EXPECT_THAT(transcript, ElementsAre(Segment{"me", 1.0, 2.0, "You there"}));
}

// ---- order ----------------------------------------------------------------------------

TEST(CleanTranscript, EmptyTracksGiveAnEmptyTranscript) { EXPECT_THAT(clean_transcript({}, {}), IsEmpty()); }

TEST(CleanTranscript, OrdersByStartWithOthersFirstAtEqualStarts) {
    std::vector<Raw> mic = {{3.0, 4.0, "me three"}, {1.0, 2.0, "me one"}, {1.0, 1.5, "me one bis"}};
    std::vector<Raw> system = {{2.0, 3.0, "others two"}, {1.0, 2.0, "others one"}, {0.5, 9.0, "others half"}};
    // Ties at 1.0 put others first and keep microphone input order, "me one" before "me one bis"
    // despite its later end, so only the start decides.
    auto transcript = clean_transcript(mic, system);
    std::vector<std::string> texts;
    for (const auto& s : transcript) texts.push_back(s.text);
    EXPECT_THAT(texts, ElementsAre("others half", "others one", "me one", "me one bis", "others two", "me three"));
}

TEST(CleanTranscript, OneLineStaysAsItIs) {
    EXPECT_THAT(clean_transcript({{7.0, 8.0, " alone "}}, {}), ElementsAre(Segment{"me", 7.0, 8.0, "alone"}));
}

TEST(CleanTranscript, LongTranscriptsKeepEqualStartsInOrder) {
    // More than 20 lines, all but two starting together.
    std::vector<Raw> mic, system;
    for (int i = 0; i < 15; ++i) system.push_back({5.0, 6.0, "o" + std::to_string(i)});
    for (int i = 0; i < 15; ++i) mic.push_back({5.0, 6.0, "m" + std::to_string(i)});
    mic.push_back({1.0, 2.0, "first"});
    system.push_back({9.0, 10.0, "last"});
    auto transcript = clean_transcript(mic, system);
    // 32 lines are 15 others, 15 microphone lines, "first" and "last"; in the equal-start block
    // all others must precede all microphone lines, each group in input order.
    ASSERT_EQ(transcript.size(), 32u);
    EXPECT_EQ(transcript.front().text, "first");
    EXPECT_EQ(transcript.back().text, "last");
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(transcript[1 + i].text, "o" + std::to_string(i));
        EXPECT_EQ(transcript[16 + i].text, "m" + std::to_string(i));
    }
}

// The order that both sorts give eight lines, by the index they came in.
std::vector<std::string> sorted_order(void (*sort)(std::vector<Segment>&)) {
    std::vector<Segment> lines;
    // Three ties at 4.0 and two each at 1.0 and 0.0 make any instability show in the index order.
    const double starts[] = {4.0, 1.0, 4.0, 0.0, 2.5, 1.0, 4.0, 0.0};
    for (int i = 0; i < 8; ++i) lines.push_back(Segment{"me", starts[i], starts[i], std::to_string(i)});
    sort(lines);
    std::vector<std::string> order;
    for (const auto& s : lines) order.push_back(s.text);
    return order;
}

TEST(SortSegments, AscendingAndStable) {
    // Start 0.0 holds 3 and 7, 1.0 holds 1 and 5, 2.5 holds 4, and 4.0 holds 0, 2 and 6, each tie
    // in input order.
    EXPECT_THAT(sorted_order(&sort_segments), ElementsAre("3", "7", "1", "5", "4", "0", "2", "6"));
}

TEST(StableSortSegments, AscendingAndStable) {
    // Both sort functions must give the same stable order.
    EXPECT_THAT(sorted_order(&stable_sort_segments), ElementsAre("3", "7", "1", "5", "4", "0", "2", "6"));
}

}  // namespace
}  // namespace tolvan::pipeline
