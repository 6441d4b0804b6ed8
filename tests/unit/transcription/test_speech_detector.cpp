#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transcribe/speech_detector.h"

namespace tolvan::transcribe {
namespace {

// A recording of `n` samples of constant `background` amplitude, with the given
// frames (480 samples each) set to `voice` amplitude.
std::vector<float> signal(size_t n, std::vector<size_t> voiced, float voice = 0.5f, float background = 0.0f) {
    std::vector<float> s(n, background);
    for (size_t k : voiced) {
        for (size_t i = k * 480; i < std::min(n, k * 480 + 480); ++i) s[i] = (i % 2 ? voice : -voice);
    }
    return s;
}

struct Case {
    const char* name;
    std::vector<float> samples;
    std::vector<SpeechRegion> want;
};

TEST(SpeechDetector, FindsRegionsOfSyntheticSignals) {
    const std::vector<Case> cases = {
        {"no samples", {}, {}},
        {"digital silence", signal(48000, {}), {}},
        {"one voiced frame in the middle", signal(96000, {50}), {{50, 50, 20000, 28480}}},
        {"voice only in frame 0 is too short", signal(48000, {0}), {}},
        {"frames 0 and 1 reach the minimum", signal(48000, {0, 1}), {{0, 1, 0, 4960}}},
        {"voice only in the last full frame", signal(48000, {99}), {}},
        {"voice only in a short last frame", signal(48100, {100}), {}},
        {"end clipped to exactly 4800 samples", signal(48800, {100}), {{100, 100, 44000, 48800}}},
        {"end clipped to 4799 samples", signal(48799, {100}), {}},
        {"start clipped to 0", signal(48000, {2, 12}), {{2, 12, 0, 10240}}},
        {"26 frames apart join", signal(96000, {10, 36}), {{10, 36, 800, 21760}}},
        {"27 frames apart split", signal(96000, {10, 37}), {{10, 10, 800, 9280}, {37, 37, 13760, 22240}}},
        {"a run of frames with short gaps", signal(160000, {20, 30, 55, 81, 200, 226, 253}),
         {{20, 81, 5600, 43360}, {200, 226, 92000, 112960}, {253, 253, 117440, 125920}}},
        {"speech from the first to the last sample", signal(9600, {0, 5, 10, 19}), {{0, 19, 0, 9600}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_speech_regions(c.samples), c.want) << c.name;
    }
}

TEST(SpeechDetector, ThresholdIsThreeTimesTheTwentiethPercentile) {
    // Background 0.25 everywhere: the noise floor is 0.25 and the threshold
    // exactly 0.75, which counts as voiced; just below it does not.
    EXPECT_EQ(detect_speech_regions(signal(96000, {50}, 0.75f, 0.25f)), (std::vector<SpeechRegion>{{50, 50, 20000, 28480}}));
    EXPECT_TRUE(detect_speech_regions(signal(96000, {50}, 0.74f, 0.25f)).empty());

    // With no background the floor of 0.005 applies.
    EXPECT_EQ(detect_speech_regions(signal(96000, {50}, 0.006f)).size(), 1u);
    EXPECT_TRUE(detect_speech_regions(signal(96000, {50}, 0.004f)).empty());
}

TEST(SpeechDetector, NoiseFloorIsTheLevelAtIndexNOverFive) {
    // 14 frames (index 2 of the sorted levels) and 104 frames (index 20): when
    // that many silent frames are the quietest, the floor is the loud level and
    // nothing is louder than three times it; one silent frame more and the floor
    // is 0, so every loud frame is voiced.
    for (size_t frames : {14u, 104u}) {
        const size_t quiet = frames / 5;
        for (size_t silent : {quiet, quiet + 1}) {
            std::vector<size_t> loud;
            for (size_t k = silent; k < frames; ++k) loud.push_back(k);
            auto regions = detect_speech_regions(signal(frames * 480, loud));
            EXPECT_EQ(regions.size(), silent == quiet ? 0u : 1u) << frames << " frames, " << silent << " silent";
        }
    }
}

TEST(SpeechDetector, FrameLevelsAreRootMeanSquaresWithAShortLastFrame) {
    std::vector<float> s(480 + 4, 0.0f);
    for (size_t i = 0; i < 480; ++i) s[i] = 0.5f;
    s[480] = 1.0f;  // last frame: 4 samples, one of them 1.0
    auto levels = frame_levels(s);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0], 0.5f);
    EXPECT_EQ(levels[1], 0.5f);  // sqrt(1 / 4), not sqrt(1 / 480)
}

TEST(SpeechDetector, SortsLevelsAscending) {
    for (size_t n : {0u, 1u, 7u, 20u, 21u, 500u}) {
        std::vector<float> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 7919) % 101) / 100.0f;
        std::vector<float> want = v;
        std::sort(want.begin(), want.end());
        sort_frame_levels(v);
        EXPECT_EQ(v, want) << n;
    }
}

}  // namespace
}  // namespace tolvan::transcribe
