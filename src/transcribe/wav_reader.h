// Reads the samples of a WAV file as the recorder writes them (16-bit PCM),
// tolerating what an interrupted recording leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "util/error.h"

namespace tolvan::transcribe {

struct WavFormat {
    uint16_t format_tag = 0;  // 1 integer PCM, 3 IEEE float (the sub-format of an extensible header)
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t bits_per_sample = 0;
};

struct WavContents {
    WavFormat format;
    uint32_t declared_data_size = 0;  // as the header says, which may be 0 or too large
    std::vector<float> samples;       // every 8- or 16-bit integer sample, scaled by 1/32767
};

// Reads the header and then every sample in file order. Samples that are not
// 8- or 16-bit integers (other widths, floats) are skipped, so such a file reads
// as no samples. The declared rate and channel count are reported but not used:
// the samples are handed back as one stream.
//
// When the header's data size is 0 or larger than what the file holds (a
// recording whose writer never finished), the samples the file does hold are read.
//
// Errors: the file system's text when the file cannot be opened or read;
// "no RIFF tag found", "no WAVE tag found", "missing fmt chunk",
// "Failed to read enough bytes." (a truncated header), "invalid fmt chunk"
// (shorter than 16 bytes) or "unsupported wave format" (neither integer PCM nor
// float, no channels, or a sample width of 0 or more than 32 bits).
Result<WavContents> read_wav(const std::filesystem::path& path);

}  // namespace tolvan::transcribe
