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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <whisper.h>

#include "support/temp_dir.h"
#include "support/wav_fixture.h"
#include "support/whisper_model.h"
#include "transcribe/local.h"
#include "transcribe/speech_detector.h"
#include "transcribe/wav_reader.h"
#include "transcribe/whisper_setup.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvan;

constexpr size_t kRate = 16000;
constexpr size_t kTrackSamples = 600 * kRate;  // ten minutes
constexpr double kSilenceShare = 0.6;
constexpr size_t kWindowSamples = 30 * kRate;  // one encoder window

// The same knob on both sides: no temperature fallback (a random model would
// fail every quality check and decode each window six times over).
constexpr float kTemperatureInc = 0.0f;

struct Lcg {
    uint64_t s = 0x2545F4914F6CDD1Dull;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    float uniform() { return static_cast<float>(next()) / 2147483648.0f - 1.0f; }
};

struct Fixture {
    std::unique_ptr<test::TempDir> dir = std::make_unique<test::TempDir>();
    fs::path model = *dir / "ggml-tiny-random.bin";
    fs::path track = *dir / "call.wav";
    std::vector<float> samples;
    std::vector<transcribe::SpeechRegion> regions;
};

// Phrases spoken by espeak-ng, laid end to end with quiet room noise between
// them so that silence makes up 60 % of the track; the pauses (1.5 times the
// phrase before, with some spread) are long enough for the detector to skip.
std::vector<float> build_call(const fs::path& work) {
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
    std::vector<std::vector<float>> spoken;
    for (size_t i = 0; i < phrases.size(); ++i) {
        const fs::path p = work / ("phrase" + std::to_string(i) + ".wav");
        test::write_speech_wav(p, {phrases[i]}, 0.01);
        auto wav = transcribe::read_wav(p);
        if (!wav) throw std::runtime_error(wav.error().full_text());
        spoken.push_back(std::move(wav->samples));
    }
    Lcg rng;
    std::vector<float> out;
    out.reserve(kTrackSamples);
    size_t speech = 0;
    for (size_t i = 0; out.size() < kTrackSamples; ++i) {
        const auto& phrase = spoken[i % spoken.size()];
        for (float s : phrase) {
            if (out.size() == kTrackSamples) break;
            out.push_back(s);
        }
        speech += phrase.size();
        // Silence so far catches up with 60 % of everything so far, spread by
        // up to a quarter either way.
        const double target = static_cast<double>(speech) * kSilenceShare / (1.0 - kSilenceShare);
        const double so_far = static_cast<double>(out.size() - speech);
        const double spread = 0.75 + 0.5 * (static_cast<double>(rng.next() % 1000) / 1000.0);
        const size_t pause = static_cast<size_t>(std::max(1.0 * kRate, (target - so_far) * spread));
        for (size_t k = 0; k < pause && out.size() < kTrackSamples; ++k) out.push_back(0.001f * rng.uniform());
    }
    return out;
}

Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        test::WhisperModelDims dims;
        dims.n_state = 384;
        dims.n_head = 6;
        dims.n_audio_layer = 4;
        dims.n_text_layer = 4;
        test::write_whisper_model(f.model, dims);
        f.samples = build_call(f.dir->path());
        std::vector<int16_t> pcm(f.samples.size());
        for (size_t i = 0; i < pcm.size(); ++i) {
            pcm[i] = static_cast<int16_t>(std::lround(std::clamp(f.samples[i], -1.0f, 1.0f) * 32767.0f));
        }
        test::write_pcm16_wav(f.track, pcm);
        // What transcribe_local will see: the samples as read back from the file.
        auto wav = transcribe::read_wav(f.track);
        if (!wav) throw std::runtime_error(wav.error().full_text());
        f.samples = std::move(wav->samples);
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
