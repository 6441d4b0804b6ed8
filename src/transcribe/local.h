// Transcription on this computer with whisper.cpp: the recording is read,
// silence is cut away by the speech detector, and each stretch of speech is
// transcribed on its own with its times moved back onto the recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transcribe/raw.h"
#include "transcribe/speech_detector.h"
#include "util/error.h"

namespace tolvan::transcribe {

inline constexpr size_t kSampleRate = 16000;
inline constexpr size_t kMinRecordingSamples = 8000;  // shorter recordings give no segments

// Decoding knobs that the shipped program leaves alone. The caller passes the
// build's setting (BuildConfig::whisper_temperature_inc, set only by a test
// build): a model with random weights needs the fallback turned off to finish
// in time.
struct LocalOptions {
    std::optional<float> temperature_inc;  // unset: whisper.cpp's own default
};

// Transcribes one 16 kHz mono 16-bit WAV file. Blocking and CPU-heavy: run it
// on the blocking pool. Recordings under 8,000 samples give no segments
// without the model being loaded.
Result<std::vector<Raw>> transcribe_local(const std::filesystem::path& model_path,
                                          const std::filesystem::path& wav_path,
                                          const std::string& language,
                                          const LocalOptions& options = {});

// whisper.cpp's thread count: the processors online, at most 8; 4 when unknown.
int whisper_thread_count();

// The error text for a non-zero result of whisper_full_with_state.
std::string whisper_error_text(int code);

// One segment of a region's transcription on the recording's time line: t0 and
// t1 are whisper's centiseconds from the region's start. whisper pads every
// window to 30 s and can place a segment's end, or all of it, in that padding:
// an end past the region is held to the region's end, and a segment that
// starts past it (which would become a line of no length) gives none.
std::optional<Raw> segment_to_raw(int64_t t0, int64_t t1, const SpeechRegion& region, std::string text);

// One region's segments on the recording's time line, or the failure that ends
// the call.
using RegionTranscriber = std::function<Result<std::vector<Raw>>(const SpeechRegion&)>;

// Transcribes the regions in order and joins their segments. A failure in any
// region is the result alone: the segments of the regions before it are
// dropped, and no later region is tried.
Result<std::vector<Raw>> transcribe_regions(const std::vector<SpeechRegion>& regions,
                                            const RegionTranscriber& transcribe_one);

}  // namespace tolvan::transcribe
