// WAV files for tests: hand-made headers (good and broken), and real speech
// made with espeak-ng and resampled to 16 kHz mono 16-bit with sox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::test {

struct WavSpec {
    uint16_t format_tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    uint16_t channels = 1;
    uint32_t sample_rate = 16000;
    uint16_t bits_per_sample = 16;
    std::optional<uint32_t> data_size;  // the declared size; unset: the real one
};

// Little-endian bytes of integers.
std::string le16(uint16_t v);
std::string le32(uint32_t v);

// 16-bit samples as little-endian bytes.
std::string pcm16(const std::vector<int16_t>& samples);

// A canonical 44-byte-header WAV file around the given data bytes.
std::string wav_bytes(const std::string& data, const WavSpec& spec = {});

// A 16 kHz mono 16-bit WAV file of the samples.
void write_pcm16_wav(const std::filesystem::path& path, const std::vector<int16_t>& samples);

// Runs a program (no shell) and returns its exit status; -1 when it cannot start.
int run_program(const std::vector<std::string>& argv);

// Speech for each phrase (espeak-ng), with `gap_seconds` of digital silence
// before, between and after the phrases, as one 16 kHz mono 16-bit WAV file.
void write_speech_wav(const std::filesystem::path& path, const std::vector<std::string>& phrases,
                      double gap_seconds);

}  // namespace tolvan::test
