// A ten-minute call track for the transcription benches: phrases spoken by
// espeak-ng, laid end to end with quiet room noise between them so that
// silence makes up 60 % of the track, and the random-weight model they are
// transcribed with, at the dimensions of whisper's tiny model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tolvan::bench {

inline constexpr std::size_t kCallRate = 16000;
inline constexpr std::size_t kCallSamples = 600 * kCallRate;  // ten minutes
inline constexpr double kCallSilenceShare = 0.6;

// The call's samples. Phrases are written to `work` on the way. `first_phrase`
// and `seed` give another side of the same call (another phrase order and
// other pauses) with the same share of silence.
std::vector<float> build_call(const std::filesystem::path& work, std::size_t first_phrase = 0,
                              std::uint64_t seed = 0x2545F4914F6CDD1Dull);

// Writes the samples as a 16 kHz mono 16-bit WAV file and returns them as
// they read back from it (what the transcriber will see).
std::vector<float> write_call_wav(const std::filesystem::path& file, const std::vector<float>& samples);

// A whisper model with random weights, 384 state, 6 heads, 4 audio and 4
// text layers: its output is noise, so only its cost means anything.
void write_tiny_random_model(const std::filesystem::path& file);

}  // namespace tolvan::bench
