/*
 * Parses a WAV file by reading every header field at its fixed offset in a canonical 44-byte
 * header, with no search for chunks, so any other layout gives misread fields rather than an
 * error. The little-endian helpers u16 and u32 do all the decoding, and rms measures loudness over
 * a slice of the decoded samples.
 */
#include "support/wav_reader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "support/temp_dir.h"

namespace tolvan::test {

namespace {

std::uint16_t u16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

std::uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

}  // namespace

WavFile read_wav(const std::filesystem::path& path) {
    const std::string b = read_file(path);
    if (b.size() < 44) throw std::runtime_error("shorter than a WAV header: " + path.string());
    WavFile w;
    w.file_size = b.size();
    w.riff = b.substr(0, 4);
    w.riff_size = u32(b, 4);
    w.wave = b.substr(8, 4);
    w.fmt = b.substr(12, 4);
    w.fmt_size = u32(b, 16);
    w.format = u16(b, 20);
    w.channels = u16(b, 22);
    w.sample_rate = u32(b, 24);
    w.byte_rate = u32(b, 28);
    w.block_align = u16(b, 32);
    w.bits = u16(b, 34);
    w.data_tag = b.substr(36, 4);
    w.data_size = u32(b, 40);
    // Steps two bytes at a time while a whole sample remains, so an odd trailing byte is dropped:
    // a 49-byte file gives two samples, from bytes 44 to 47.
    for (std::size_t at = 44; at + 1 < b.size(); at += 2)
        w.samples.push_back(static_cast<std::int16_t>(u16(b, at)));
    return w;
}

double rms(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t end) {
    end = std::min(end, samples.size());
    if (begin >= end) return 0.0;
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double v = samples[i] / 32768.0;
        sum += v * v;
    }
    // Dividing by 32768 puts full scale at 1.0; samples {16384, -16384} give squares of 0.25 each,
    // a mean of 0.25 and an rms of 0.5.
    return std::sqrt(sum / static_cast<double>(end - begin));
}

}  // namespace tolvan::test
