/*
 * Measures the loudness of each 480-sample frame, takes a sorted copy's 20th-percentile level as
 * the noise floor, and marks frames at or above the threshold as voiced. Voiced frames with short
 * gaps merge into regions, which are then padded in samples, clipped to the recording and kept
 * only when long enough.
 */
#include "transcribe/speech_detector.h"

#include <algorithm>
#include <cmath>

namespace tolvan::transcribe {

std::vector<float> frame_levels(std::span<const float> samples) {
    std::vector<float> levels;
    // Ceiling division: 1000 samples give 3 frames of 480, 480 and 40.
    levels.reserve((samples.size() + kFrameSamples - 1) / kFrameSamples);
    for (size_t at = 0; at < samples.size(); at += kFrameSamples) {
        size_t n = std::min(kFrameSamples, samples.size() - at);
        float sum = 0.0f;
        for (size_t i = at; i < at + n; ++i) sum += samples[i] * samples[i];
        levels.push_back(std::sqrt(sum / static_cast<float>(n)));
    }
    return levels;
}

void sort_frame_levels(std::vector<float>& levels) {
    // Small inputs use insertion sort; both branches are stable, so the order is the same either
    // way.
    if (levels.size() <= 20) {
        for (size_t i = 1; i < levels.size(); ++i) {
            float v = levels[i];
            size_t j = i;
            for (; j > 0 && v < levels[j - 1]; --j) levels[j] = levels[j - 1];
            levels[j] = v;
        }
        return;
    }
    std::stable_sort(levels.begin(), levels.end());
}

std::vector<SpeechRegion> detect_speech_regions(std::span<const float> samples) {
    std::vector<SpeechRegion> regions;
    const std::vector<float> levels = frame_levels(samples);
    if (levels.empty()) return regions;

    std::vector<float> sorted = levels;
    sort_frame_levels(sorted);
    // Index size/5: with 10 frames this is sorted[2].
    const float noise_floor = sorted[sorted.size() / 5];
    const float threshold = std::max(kThresholdFactor * noise_floor, kThresholdFloor);

    for (size_t k = 0; k < levels.size(); ++k) {
        // Written as a negation so a NaN level never counts as voiced.
        if (!(levels[k] >= threshold)) continue;
        // With last_frame 10, frame 36 (gap 26) joins the region and frame 37 starts a new one.
        if (!regions.empty() && k - regions.back().last_frame < kJoinGapFrames) {
            regions.back().last_frame = k;
        } else {
            regions.push_back({k, k, 0, 0});
        }
    }

    const size_t n = samples.size();
    std::vector<SpeechRegion> kept;
    kept.reserve(regions.size());
    for (SpeechRegion r : regions) {
        size_t first = r.first_frame * kFrameSamples;
        // Clamped at zero: first frame 5 starts at sample 2400, below the 4000-sample padding, so
        // start is 0.
        r.start = first > kPaddingSamples ? first - kPaddingSamples : 0;
        r.end = std::min(r.last_frame * kFrameSamples + kFrameSamples + kPaddingSamples, n);
        if (r.end - r.start >= kMinRegionSamples) kept.push_back(r);
    }
    return kept;
}

}  // namespace tolvan::transcribe
