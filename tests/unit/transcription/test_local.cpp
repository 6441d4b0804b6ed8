#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcribe/local.h"

namespace tolvan::transcribe {
namespace {

TEST(TranscribeLocal, MapsWhisperResultsToTheirTexts) {
    const std::vector<std::pair<int, std::string>> cases = {
        {-1, "whisper: UnableToCalculateSpectrogram"},
        {7, "whisper: FailedToEncode"},
        {8, "whisper: FailedToDecode"},
        {-6, "whisper: GenericError(-6)"},
        {1, "whisper: GenericError(1)"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(whisper_error_text(code), text) << code;
}

TEST(TranscribeLocal, MovesSegmentsOntoTheRecordingsTimeLine) {
    // A region starting at sample 48,000 (3 s) and running to 10 s.
    const SpeechRegion region{108, 320, 48000, 160000};
    EXPECT_EQ(segment_to_raw(150, 320, region, " hi"), (Raw{4.5, 6.2, " hi"}));
    EXPECT_EQ(segment_to_raw(0, 700, region, ""), (Raw{3.0, 10.0, ""}));

    const SpeechRegion first{0, 10, 0, 9280};
    EXPECT_EQ(segment_to_raw(12, 40, first, "x"), (Raw{0.12, 0.4, "x"}));
}

TEST(TranscribeLocal, HoldsTimesPastTheRegionToItsEnd) {
    // whisper pads every window to 30 s and may place a segment's end (even its
    // start) in the padding.
    const SpeechRegion region{50, 60, 20000, 37120};  // 1.25 s to 2.32 s
    EXPECT_EQ(segment_to_raw(50, 3000, region, "a"), (Raw{1.75, 2.32, "a"}));
    EXPECT_EQ(segment_to_raw(2000, 3000, region, "b"), (Raw{2.32, 2.32, "b"}));
}

TEST(TranscribeLocal, UsesAtMostEightThreads) {
    int n = whisper_thread_count();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 8);
}

}  // namespace
}  // namespace tolvan::transcribe
