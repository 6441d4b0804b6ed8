// The speech detector over an hour of 16 kHz audio: alternating stretches of
// speech-like sound (noise under a slow envelope) and near silence.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "transcribe/speech_detector.h"

namespace {

using tolvan::transcribe::detect_speech_regions;
using tolvan::transcribe::frame_levels;
using tolvan::transcribe::SpeechRegion;

// Samples per second of the generated audio.
constexpr size_t kRate = 16000;
// One hour in samples: 3600 × 16000 = 57,600,000 floats, about 230 MB.
constexpr size_t kHour = 3600 * kRate;

// A small deterministic generator, so every run measures the same signal.
struct Lcg {
    // Fixed starting state, so the sequence, and with it the whole signal, repeats in every run.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint32_t next() {
        // Unsigned arithmetic wraps modulo 2^64, so the update is well defined for every state;
        // the top 31 bits of the new state are returned.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    float uniform() { return static_cast<float>(next()) / 2147483648.0f - 1.0f; }  // [-1, 1)
    // Inclusive at both ends: between(16000, 128000) can return 16000 as well as 128000.
    size_t between(size_t lo, size_t hi) { return lo + next() % (hi - lo + 1); }
};

// About 60 % speech in stretches of 1 to 8 s, separated by 0.5 to 5 s of quiet
// room noise.
const std::vector<float>& hour_of_audio() {
    // Built once on first use and kept for the whole process, so both benchmarks read the same
    // hour and its generation runs before either timed loop starts.
    static const std::vector<float> samples = [] {
        std::vector<float> s;
        s.reserve(kHour);
        Lcg rng;
        // Speech and quiet stretches alternate; both inner loops also stop at kHour, so the last
        // stretch is cut short and the vector ends with exactly kHour samples.
        while (s.size() < kHour) {
            size_t speech = rng.between(1 * kRate, 8 * kRate);
            for (size_t i = 0; i < speech && s.size() < kHour; ++i) {
                // The envelope swings between 0.05 and 0.30; |sin| repeats every π/0.0008 ≈ 3927
                // samples, about a quarter second, and starts again at each stretch because i
                // counts from zero.
                float envelope = 0.05f + 0.25f * std::fabs(std::sin(static_cast<float>(i) * 0.0008f));
                s.push_back(envelope * rng.uniform());
            }
            size_t quiet = rng.between(kRate / 2, 5 * kRate);
            for (size_t i = 0; i < quiet && s.size() < kHour; ++i) s.push_back(0.001f * rng.uniform());
        }
        return s;
    }();
    return samples;
}

void BM_DetectSpeechRegionsOneHour(benchmark::State& state) {
    const auto& samples = hour_of_audio();
    std::vector<SpeechRegion> regions;
    // Only the detector call is timed; regions keeps the last iteration's result for the counters
    // below.
    for (auto _ : state) {
        regions = detect_speech_regions(samples);
        benchmark::DoNotOptimize(regions.data());
    }
    // kept sums end - start over every region, the samples the detector keeps, and share_kept
    // divides that by the hour's sample count.
    size_t kept = 0;
    for (const auto& r : regions) kept += r.end - r.start;
    state.counters["regions"] = static_cast<double>(regions.size());
    state.counters["share_kept"] = static_cast<double>(kept) / static_cast<double>(samples.size());
    // kIsRate divides by the elapsed time, so 3600 audio seconds per iteration become audio
    // seconds handled per second of running.
    state.counters["audio_s_per_s"] = benchmark::Counter(3600.0 * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_DetectSpeechRegionsOneHour)->Unit(benchmark::kMillisecond);

void BM_FrameLevelsOneHour(benchmark::State& state) {
    const auto& samples = hour_of_audio();
    for (auto _ : state) {
        // frame_levels on its own, so its share of the full detector's time can be read off.
        auto levels = frame_levels(samples);
        benchmark::DoNotOptimize(levels.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_FrameLevelsOneHour)->Unit(benchmark::kMillisecond);

}  // namespace
