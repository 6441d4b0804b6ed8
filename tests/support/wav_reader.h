// Reads a 44-byte-header PCM WAV file field by field, for tests that check
// written recordings byte-exactly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvan::test {

struct WavFile {
    std::uint64_t file_size = 0;
    std::string riff, wave, fmt, data_tag;  // the four tags
    std::uint32_t riff_size = 0;
    std::uint32_t fmt_size = 0;
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t byte_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 0;
    std::uint32_t data_size = 0;
    // Every whole sample after the header, whatever the header says.
    std::vector<std::int16_t> samples;
};

// Throws std::runtime_error when the file is shorter than a header.
WavFile read_wav(const std::filesystem::path& path);

// Root mean square of samples [begin, end) in full-scale units.
double rms(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t end);

}  // namespace tolvan::test
