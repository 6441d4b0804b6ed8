/*
 * Cleans two raw tracks into one transcript: system lines become "others" once junk is dropped,
 * and microphone lines become "me" once junk and echoes of those cleaned "others" lines are
 * dropped. Both lists are then joined and ordered by start. Echo tests compare distinct
 * lower-cased word sets, and only for lines whose starts lie within the echo window.
 */
#include "pipeline/cleanup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "util/text.h"

namespace tolvan::pipeline {

namespace {

constexpr std::array<std::string_view, 4> kJunkPhrases = {".", "you", "thank you.", "thanks for watching!"};

constexpr std::size_t kShortListLines = 20;

meeting::Segment make_segment(std::string_view speaker, const transcribe::Raw& raw) {
    return meeting::Segment{std::string(speaker), raw.start, raw.end,
                            std::string(util::trim_white_space(raw.text))};
}

// Counts the words of `a` that are also in `b`; only `a` is walked.
std::size_t shared_words(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t shared = 0;
    for (const auto& word : a) {
        if (b.count(word)) ++shared;
    }
    return shared;
}

// Dividing by the smaller set lets a short line inside a long one count: own {a,b,c,d,e} against
// other {a,b,c} shares 3 of 3, ratio 1.0, an echo; two five-word sets sharing 3 give exactly 0.6,
// also an echo. An empty set is never an echo.
bool is_echo(const std::set<std::string>& own_words, const std::set<std::string>& other_words) {
    if (own_words.empty() || other_words.empty()) return false;
    const double shared = static_cast<double>(shared_words(other_words, own_words));
    const double smaller = static_cast<double>(std::min(own_words.size(), other_words.size()));
    return shared / smaller >= kEchoRatio;
}

bool earlier(const meeting::Segment& a, const meeting::Segment& b) { return a.start < b.start; }

}  // namespace

bool is_junk_text(std::string_view text) {
    const std::string t = util::to_lower(util::trim_white_space(text));
    if (t.empty()) return true;
    // One bracketed remark: "[Music]", "(laughs)".
    if ((t.front() == '(' && t.back() == ')') || (t.front() == '[' && t.back() == ']')) return true;
    return std::find(kJunkPhrases.begin(), kJunkPhrases.end(), t) != kJunkPhrases.end();
}

std::set<std::string> word_set(std::string_view text) {
    std::set<std::string> words;
    for (std::string_view piece : util::split_white_space(text)) {
        // Strips non-alphanumeric characters at both ends only: "Hello," becomes "hello", "don't"
        // keeps its apostrophe, and "--" becomes empty and is skipped.
        std::string_view core = util::trim_if(piece, [](char32_t c) { return !util::is_alphanumeric(c); });
        if (core.empty()) continue;
        words.insert(util::to_lower(core));
    }
    return words;
}

std::vector<meeting::Segment> map_other_segments(const std::vector<transcribe::Raw>& system) {
    std::vector<meeting::Segment> others;
    for (const auto& raw : system) {
        if (is_junk_text(raw.text)) continue;
        others.push_back(make_segment(kSpeakerOthers, raw));
    }
    return others;
}

std::vector<meeting::Segment> map_own_segments(const std::vector<transcribe::Raw>& mic,
                                               const std::vector<meeting::Segment>& others) {
    std::vector<meeting::Segment> own;
    for (const auto& m : mic) {
        if (is_junk_text(m.text)) continue;
        bool echo = false;
        // The microphone line's words are worked out only once a line of the
        // other side starts near enough to be compared.
        std::set<std::string> own_words;
        bool own_words_known = false;
        for (const auto& o : others) {
            // Written as a negation so that a NaN distance also counts as outside the window.
            if (!(std::fabs(o.start - m.start) <= kEchoWindowSeconds)) continue;
            if (!own_words_known) {
                own_words = word_set(m.text);
                own_words_known = true;
            }
            if (is_echo(own_words, word_set(o.text))) {
                echo = true;
                break;
            }
        }
        if (!echo) own.push_back(make_segment(kSpeakerMe, m));
    }
    return own;
}

void sort_segments(std::vector<meeting::Segment>& segments) {
    // Insertion sort: a line moves back only past lines that start later, so
    // equal starts keep their order.
    for (std::size_t i = 1; i < segments.size(); ++i) {
        // The line is moved out so that later lines can shift up one slot each into the gap it
        // leaves.
        meeting::Segment line = std::move(segments[i]);
        std::size_t j = i;
        while (j > 0 && earlier(line, segments[j - 1])) {
            segments[j] = std::move(segments[j - 1]);
            --j;
        }
        segments[j] = std::move(line);
    }
}

void stable_sort_segments(std::vector<meeting::Segment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), earlier);
}

std::vector<meeting::Segment> clean_transcript(const std::vector<transcribe::Raw>& mic,
                                               const std::vector<transcribe::Raw>& system) {
    std::vector<meeting::Segment> transcript = map_other_segments(system);
    std::vector<meeting::Segment> own = map_own_segments(mic, transcript);
    transcript.insert(transcript.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    // Zero or one line is already in order.
    if (transcript.size() >= 2) {
        if (transcript.size() <= kShortListLines) {
            sort_segments(transcript);
        } else {
            stable_sort_segments(transcript);
        }
    }
    return transcript;
}

}  // namespace tolvan::pipeline
