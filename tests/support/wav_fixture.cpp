/*
 * Produces WAV files for tests, either built by hand from 16-bit PCM samples or synthesised as
 * speech by running espeak-ng and sox. wav_bytes writes a 44-byte header (RIFF, a 16-byte fmt
 * chunk, then the data chunk header) in little-endian order. spec.data_size can declare a data
 * length different from the bytes actually appended. run_program starts a tool found through PATH
 * and waits for it, giving -1 when spawning or waiting fails or the tool is ended by a signal.
 */
#include "support/wav_fixture.h"

#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace tolvan::test {

// Low byte first, as WAV stores all its integers.
std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string le32(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

std::string pcm16(const std::vector<int16_t>& samples) {
    std::string out;
    out.reserve(samples.size() * 2);
    for (int16_t s : samples) out += le16(static_cast<uint16_t>(s));
    return out;
}

std::string wav_bytes(const std::string& data, const WavSpec& spec) {
    const uint32_t size = spec.data_size.value_or(static_cast<uint32_t>(data.size()));
    // Bytes per frame: bits rounded up to whole bytes, times channels. For 2 channels of 16 bits
    // that is 4, so at 16000 Hz the byte rate is 64000.
    const uint16_t block = static_cast<uint16_t>(spec.channels * ((spec.bits_per_sample + 7) / 8));
    // The RIFF size counts everything after the first 8 bytes: 4 for "WAVE", 24 for the fmt chunk
    // and 8 for the data header make 36, plus the data.
    std::string out = "RIFF" + le32(36 + size) + "WAVE";
    out += "fmt " + le32(16) + le16(spec.format_tag) + le16(spec.channels) + le32(spec.sample_rate) +
           le32(spec.sample_rate * block) + le16(block) + le16(spec.bits_per_sample);
    out += "data" + le32(size) + data;
    return out;
}

void write_pcm16_wav(const std::filesystem::path& path, const std::vector<int16_t>& samples) {
    write_file(path, wav_bytes(pcm16(samples)));
}

int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_speech_wav(const std::filesystem::path& path, const std::vector<std::string>& phrases,
                      double gap_seconds) {
    TempDir work;
    const std::string silence = (work / "silence.wav").string();
    // Silence of gap_seconds at 16 kHz, mono, 16-bit, the same format each phrase is converted to
    // so that sox can join them; -D turns off dithering.
    if (run_program({"sox", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", silence, "trim", "0",
                     std::to_string(gap_seconds)}) != 0) {
        throw std::runtime_error("sox could not make silence");
    }
    // The result is a gap of silence, then each phrase followed by another gap; with no phrases it
    // is a single gap.
    std::vector<std::string> concat = {"sox", "-D", silence};
    for (size_t i = 0; i < phrases.size(); ++i) {
        const std::string raw = (work / ("raw" + std::to_string(i) + ".wav")).string();
        const std::string speech = (work / ("speech" + std::to_string(i) + ".wav")).string();
        if (run_program({"espeak-ng", "-w", raw, phrases[i]}) != 0) {
            throw std::runtime_error("espeak-ng failed");
        }
        if (run_program({"sox", "-D", raw, "-r", "16000", "-c", "1", "-b", "16", speech}) != 0) {
            throw std::runtime_error("sox could not resample");
        }
        concat.push_back(speech);
        concat.push_back(silence);
    }
    concat.push_back(path.string());
    if (run_program(concat) != 0) throw std::runtime_error("sox could not join the speech");
}

}  // namespace tolvan::test
