// On-computer transcription of a 10-minute call with 60 % silence, region by
// region (transcribe_local: the speech detector, then one whisper call per
// stretch of speech) against one whisper call over the whole track, with the
// same model and the same decoding parameters on both sides.
//
// The model is generated with random weights at the dimensions of whisper's
// tiny model (384 state, 6 heads, 4 audio and 4 text layers): its output is
// noise, so the figures show the cost of the two ways, not the quality of a
// transcript. A trained model decodes differently (fewer, shorter segments).
//
// Run it alone, with OMP_WAIT_POLICY=PASSIVE when the machine is busy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <whisper.h>

#include "call_audio.h"
#include "support/temp_dir.h"
#include "transcribe/local.h"
#include "transcribe/speech_detector.h"
#include "transcribe/whisper_setup.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvan;

constexpr size_t kRate = bench::kCallRate;
constexpr size_t kWindowSamples = 30 * kRate;  // one encoder window

// The same knob on both sides: no temperature fallback (a random model would
// fail every quality check and decode each window six times over).
constexpr float kTemperatureInc = 0.0f;

struct Fixture {
    std::unique_ptr<test::TempDir> dir = std::make_unique<test::TempDir>();
    fs::path model = *dir / "ggml-tiny-random.bin";
    fs::path track = *dir / "call.wav";
    std::vector<float> samples;
    std::vector<transcribe::SpeechRegion> regions;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        bench::write_tiny_random_model(f.model);
        f.samples = bench::write_call_wav(f.track, bench::build_call(f.dir->path()));
        f.regions = transcribe::detect_speech_regions(f.samples);
        return f;
    }();
    return f;
}

size_t windows_for(size_t samples) { return (samples + kWindowSamples - 1) / kWindowSamples; }

void report(benchmark::State& state, double seconds, double calls, double windows, double kept_samples,
            double segments) {
    const double audio_seconds = static_cast<double>(fixture().samples.size()) / kRate;
    state.counters["audio_s_per_wall_s"] = audio_seconds / seconds;
    state.counters["whisper_calls"] = calls;
    state.counters["encoder_windows"] = windows;
    state.counters["skipped_share"] = 1.0 - kept_samples / static_cast<double>(fixture().samples.size());
    state.counters["segments"] = segments;
    state.SetLabel("random-weight model");
}

void BM_RegionByRegion(benchmark::State& state) {
    Fixture& f = fixture();
    size_t segments = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto raws = transcribe::transcribe_local(f.model, f.track, "en", {kTemperatureInc});
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!raws) {
            state.SkipWithError(raws.error().full_text().c_str());
            return;
        }
        segments = raws->size();
    }
    size_t kept = 0;
    size_t windows = 0;
    for (const auto& r : f.regions) {
        kept += r.end - r.start;
        windows += windows_for(r.end - r.start);
    }
    report(state, seconds, static_cast<double>(f.regions.size()), static_cast<double>(windows),
           static_cast<double>(kept), static_cast<double>(segments));
}

// whisper_full_with_state over every sample, with the context and decoding
// parameters transcribe_local sets.
void BM_WholeTrack(benchmark::State& state) {
    Fixture& f = fixture();
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    size_t segments = 0;
    int encoder_runs = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const whisper_context_params cparams = transcribe::context_params();
        whisper_context* ctx = whisper_init_from_file_with_params_no_state(f.model.c_str(), cparams);
        whisper_state* ws = ctx ? whisper_init_state(ctx) : nullptr;
        if (!ws) {
            if (ctx) whisper_free(ctx);
            state.SkipWithError("model did not load");
            return;
        }
        transcribe::LocalOptions options;
        options.temperature_inc = kTemperatureInc;
        whisper_full_params params = transcribe::decoding_params("en", options);
        // Counts the encoder's runs; it changes nothing in the decoding.
        encoder_runs = 0;
        params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* user) {
            ++*static_cast<int*>(user);
            return true;
        };
        params.encoder_begin_callback_user_data = &encoder_runs;
        const int r = whisper_full_with_state(ctx, ws, params, f.samples.data(), static_cast<int>(f.samples.size()));
        const int n = whisper_full_n_segments_from_state(ws);
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(whisper_full_get_segment_text_from_state(ws, i));
        segments = static_cast<size_t>(n);
        whisper_free_state(ws);
        whisper_free(ctx);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r != 0) {
            state.SkipWithError(transcribe::whisper_error_text(r).c_str());
            return;
        }
    }
    report(state, seconds, 1.0, static_cast<double>(windows_for(f.samples.size())),
           static_cast<double>(f.samples.size()), static_cast<double>(segments));
    // The encoder runs whisper really made: more than the nominal windows when
    // a window's segments end before its 30 s and the next one starts there.
    state.counters["encoder_runs_seen"] = encoder_runs;
}

BENCHMARK(BM_RegionByRegion)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WholeTrack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
