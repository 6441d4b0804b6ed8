// A plain energy detector that finds the stretches of a recording worth
// transcribing, so silence never reaches the recogniser.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tolvan::transcribe {

inline constexpr size_t kFrameSamples = 480;         // 30 ms at 16 kHz
inline constexpr float kThresholdFactor = 3.0f;      // threshold = factor x noise floor
inline constexpr float kThresholdFloor = 0.005f;     // lowest threshold
inline constexpr size_t kJoinGapFrames = 27;         // voiced frames closer than this join
inline constexpr size_t kPaddingSamples = 4000;      // 0.25 s before and after a region
inline constexpr size_t kMinRegionSamples = 4800;    // shorter padded regions are dropped

struct SpeechRegion {
    size_t first_frame = 0;  // first voiced frame
    size_t last_frame = 0;   // last voiced frame (inclusive)
    size_t start = 0;        // padded sample range [start, end) of the recording
    size_t end = 0;

    bool operator==(const SpeechRegion&) const = default;
};

// Root mean square of each frame of 480 samples; the last frame holds what
// remains (1 to 480 samples).
std::vector<float> frame_levels(std::span<const float> samples);

// Sorts frame levels ascending, keeping equal levels in their order.
void sort_frame_levels(std::vector<float>& levels);

// The regions of speech in order. The noise floor is the 20th percentile of the
// frame levels; a frame is voiced when its level is at least three times that
// (and at least 0.005). Regions are padded by 0.25 s on each side, clipped to
// the recording, and never overlap.
std::vector<SpeechRegion> detect_speech_regions(std::span<const float> samples);

}  // namespace tolvan::transcribe
