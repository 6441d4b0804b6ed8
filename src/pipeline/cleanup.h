// Turns the two raw transcriptions of a meeting (microphone and system audio)
// into the one transcript that is stored and uploaded: each line labelled with
// its speaker, lines without speech worth keeping dropped, microphone lines
// that echo the other side dropped, texts trimmed, all lines ordered by start.
// Lines are never merged, split or moved in time.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/store.h"
#include "transcribe/raw.h"

namespace tolvan::pipeline {

inline constexpr std::string_view kSpeakerMe = "me";
inline constexpr std::string_view kSpeakerOthers = "others";

// Two lines whose starts lie at most this far apart (seconds, inclusive) are
// compared for an echo.
inline constexpr double kEchoWindowSeconds = 3.0;
// A microphone line is an echo when at least this share of the smaller of the
// two word sets is shared.
inline constexpr double kEchoRatio = 0.6;

// True for a text that holds no speech worth keeping: empty after trimming,
// one bracketed remark ("[Music]", "(laughs)"), or one of the recogniser's
// stock phrases (".", "you", "thank you.", "thanks for watching!") in any case.
bool is_junk_text(std::string_view text);

// The distinct words of a text: pieces between Unicode white space, stripped
// of everything but letters and numbers at both ends, lower-cased; empty
// pieces are dropped.
std::set<std::string> word_set(std::string_view text);

// The system-audio track's lines: "others", junk dropped, texts trimmed, in
// the track's order.
std::vector<meeting::Segment> map_other_segments(const std::vector<transcribe::Raw>& system);

// The microphone track's lines: "me", junk dropped, texts trimmed, in the
// track's order, without the lines that repeat a line of `others` (the
// cleaned other side) starting within the echo window.
std::vector<meeting::Segment> map_own_segments(const std::vector<transcribe::Raw>& mic,
                                               const std::vector<meeting::Segment>& others);

// Both sort ascending by start and keep lines with equal starts in their
// order: an insertion sort for short lists (up to 20 lines), a merge sort for
// longer ones.
void sort_segments(std::vector<meeting::Segment>& segments);
void stable_sort_segments(std::vector<meeting::Segment>& segments);

// The meeting's transcript from the two tracks: the "others" lines followed by
// the "me" lines, then, with two lines or more, ordered by start (so at equal
// starts "others" comes before "me", each side in its track's order).
std::vector<meeting::Segment> clean_transcript(const std::vector<transcribe::Raw>& mic,
                                               const std::vector<transcribe::Raw>& system);

}  // namespace tolvan::pipeline
