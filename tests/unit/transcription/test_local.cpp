#include <gtest/gtest.h>

#include <optional>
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

TEST(TranscribeLocal, HoldsEndsPastTheRegionAndDropsSegmentsThatStartPastIt) {
    // whisper pads every window to 30 s and may place a segment's end, even
    // all of it, in the padding.
    const SpeechRegion region{50, 60, 20000, 37120};  // 1.25 s to 2.32 s
    struct Case {
        int64_t t0, t1;
        std::optional<Raw> raw;
    };
    const std::vector<Case> cases = {
        {50, 3000, Raw{1.75, 2.32, "a"}},   // the end is held to the region's end
        {106, 107, Raw{2.31, 2.32, "a"}},   // short, inside: kept
        {107, 107, Raw{2.32, 2.32, "a"}},   // starts exactly at the end: kept
        {40, 40, Raw{1.65, 1.65, "a"}},     // no length of its own: kept as whisper gave it
        {108, 200, std::nullopt},           // starts past the end
        {2000, 3000, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(segment_to_raw(c.t0, c.t1, region, "a"), c.raw) << c.t0 << " to " << c.t1;
    }
}

TEST(TranscribeLocal, RegionsAreJoinedInOrderAndAFailureDropsTheEarlierOnes) {
    const std::vector<SpeechRegion> regions = {
        {10, 20, 800, 13600}, {60, 70, 24800, 37600}, {110, 120, 48800, 61600}};
    std::vector<size_t> asked;
    auto segments_of = [&](const SpeechRegion& r) -> Result<std::vector<Raw>> {
        asked.push_back(r.start);
        const double at = static_cast<double>(r.start) / 16000.0;
        return std::vector<Raw>{{at, at + 0.5, "one"}, {at + 0.5, at + 0.7, "two"}};
    };
    auto all = transcribe_regions(regions, segments_of);
    ASSERT_TRUE(all) << all.error().full_text();
    EXPECT_EQ(asked, (std::vector<size_t>{800, 24800, 48800}));
    ASSERT_EQ(all->size(), 6u);
    EXPECT_EQ((*all)[0], (Raw{0.05, 0.55, "one"}));
    EXPECT_EQ((*all)[5], (Raw{3.55, 3.75, "two"}));

    // The second region fails: the first one's segments go with it, the third is not tried.
    asked.clear();
    auto failed = transcribe_regions(regions, [&](const SpeechRegion& r) -> Result<std::vector<Raw>> {
        if (r.start == 24800) {
            asked.push_back(r.start);
            return Error(whisper_error_text(8));
        }
        return segments_of(r);
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "whisper: FailedToDecode");
    EXPECT_EQ(asked, (std::vector<size_t>{800, 24800}));

    auto none = transcribe_regions({}, segments_of);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(TranscribeLocal, UsesAtMostEightThreads) {
    int n = whisper_thread_count();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 8);
}

}  // namespace
}  // namespace tolvan::transcribe
