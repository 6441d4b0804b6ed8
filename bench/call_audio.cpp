/*
 * Builds the benches' ten-minute call track. Each phrase is synthesized to a WAV under the work
 * directory once, read back, and laid end to end in turn. Each phrase is followed by low noise
 * sized so that silence keeps up with kCallSilenceShare of the output so far. write_call_wav
 * rounds the track to 16-bit PCM and returns what reading the file back gives, and
 * write_tiny_random_model writes the random-weight model at the dimensions set here. A WAV that
 * cannot be read surfaces as std::runtime_error.
 */
#include "call_audio.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "support/wav_fixture.h"
#include "support/whisper_model.h"
#include "transcribe/wav_reader.h"

namespace tolvan::bench {

namespace {

// Seeded from build_call's seed argument, so another seed gives other pause lengths.
struct Lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    float uniform() { return static_cast<float>(next()) / 2147483648.0f - 1.0f; }
};

// Throws std::runtime_error carrying the reader's full error text; on success the decoded samples
// are moved out rather than copied.
std::vector<float> read_samples(const std::filesystem::path& file) {
    auto wav = transcribe::read_wav(file);
    if (!wav) throw std::runtime_error(wav.error().full_text());
    return std::move(wav->samples);
}

}  // namespace

std::vector<float> build_call(const std::filesystem::path& work, std::size_t first_phrase, std::uint64_t seed) {
    const std::vector<std::string> phrases = {
        "Good morning everyone, thanks for joining the weekly planning call.",
        "Let us start with the release, which moved to the end of the month.",
        "The migration of the billing service finished on Tuesday without errors.",
        "Could you share the numbers from the support queue?",
        "We closed forty tickets, and twelve are still waiting for the vendor.",
        "I think the dashboard needs another review before we show it to the client.",
        "Next item: hiring. Two candidates are in the final round.",
        "Please send your feedback on the design document by Friday.",
        "Any questions before we move on?",
        "The budget for the next quarter is the same as this one.",
        "Marta will lead the workshop, and Tom takes the notes.",
        "Let us meet again next Thursday at the same time.",
    };
    // One decoded sample vector per phrase, in the order of the phrases list, indexed by the loop
    // below modulo its size.
    std::vector<std::vector<float>> spoken;
    for (size_t i = 0; i < phrases.size(); ++i) {
        const auto p = work / ("phrase" + std::to_string(i) + ".wav");
        // An existing file is reused, so a second build in the same directory skips synthesis;
        // files are keyed only by index, so after a phrase text changes the old audio is still
        // picked up until the directory is fresh.
        if (!std::filesystem::exists(p)) test::write_speech_wav(p, {phrases[i]}, 0.01);
        spoken.push_back(read_samples(p));
    }
    Lcg rng{seed};
    std::vector<float> out;
    out.reserve(kCallSamples);
    size_t speech = 0;
    // Phrases repeat in a cycle starting at first_phrase (any value works, it is taken modulo the
    // count) until the output holds exactly kCallSamples.
    for (size_t i = first_phrase; out.size() < kCallSamples; ++i) {
        const auto& phrase = spoken[i % spoken.size()];
        for (float s : phrase) {
            // The last phrase may be cut off where the track ends.
            if (out.size() == kCallSamples) break;
            out.push_back(s);
        }
        speech += phrase.size();
        // Silence so far catches up with 60 % of everything so far, spread by
        // up to a quarter either way; the pauses (at least a second) are long
        // enough for the speech detector to skip.
        const double target = static_cast<double>(speech) * kCallSilenceShare / (1.0 - kCallSilenceShare);
        const double so_far = static_cast<double>(out.size() - speech);
        // A factor from 0.75 to 1.249 in steps of 0.001.
        const double spread = 0.75 + 0.5 * (static_cast<double>(rng.next() % 1000) / 1000.0);
        // Never less than one second (16,000 samples), even when silence is already ahead of the
        // target; e.g. a gap of 72,000 with a spread of 0.75 gives 54,000 samples, truncated
        // toward zero by the cast.
        const size_t pause = static_cast<size_t>(std::max(1.0 * kCallRate, (target - so_far) * spread));
        for (size_t k = 0; k < pause && out.size() < kCallSamples; ++k) out.push_back(0.001f * rng.uniform());
    }
    return out;
}

// Samples are clamped to [-1, 1], scaled by 32767 and rounded half away from zero, so 0.5 becomes
// 16384 and 1.5 becomes 32767.
std::vector<float> write_call_wav(const std::filesystem::path& file, const std::vector<float>& samples) {
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    }
    test::write_pcm16_wav(file, pcm);
    // The returned samples are what the file decodes to, so they carry the 16-bit rounding the
    // transcriber will also see.
    return read_samples(file);
}

// Dimensions not set here keep the defaults of WhisperModelDims.
void write_tiny_random_model(const std::filesystem::path& file) {
    test::WhisperModelDims dims;
    dims.n_state = 384;
    dims.n_head = 6;
    dims.n_audio_layer = 4;
    dims.n_text_layer = 4;
    test::write_whisper_model(file, dims);
}

}  // namespace tolvan::bench
