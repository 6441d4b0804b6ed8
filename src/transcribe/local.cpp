#include "transcribe/local.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <span>

#include <unistd.h>

#include <whisper.h>

#include "transcribe/wav_reader.h"
#include "transcribe/whisper_setup.h"
#include "util/text.h"

namespace tolvan::transcribe {

namespace {

// whisper.cpp writes its diagnostics to standard error unless told otherwise;
// they are of no use to the user, so they go nowhere.
void discard_log(ggml_log_level, const char*, void*) {}

void silence_whisper_log() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(discard_log, nullptr); });
}

struct ContextFree {
    void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
    void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

int whisper_thread_count() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1) return 4;
    return static_cast<int>(std::min(online, 8L));
}

std::string whisper_error_text(int code) {
    switch (code) {
        case -1: return "whisper: UnableToCalculateSpectrogram";
        case 7: return "whisper: FailedToEncode";
        case 8: return "whisper: FailedToDecode";
        default: return "whisper: GenericError(" + std::to_string(code) + ")";
    }
}

std::optional<Raw> segment_to_raw(int64_t t0, int64_t t1, const SpeechRegion& region, std::string text) {
    const double offset = static_cast<double>(region.start) / static_cast<double>(kSampleRate);
    const double region_end = static_cast<double>(region.end) / static_cast<double>(kSampleRate);
    // Past the end or not is decided in samples (160 to the centisecond), where
    // the region's end is exact; the seconds below can be a rounding step off.
    const int64_t region_samples = static_cast<int64_t>(region.end - region.start);
    if (t0 > region_samples / 160 + 1 || t0 * 160 > region_samples) return std::nullopt;
    const double start = static_cast<double>(t0) / 100.0 + offset;
    const double end = static_cast<double>(t1) / 100.0 + offset;
    return Raw{std::min(start, region_end), std::min(end, region_end), std::move(text)};
}

Result<std::vector<Raw>> transcribe_regions(const std::vector<SpeechRegion>& regions,
                                            const RegionTranscriber& transcribe_one) {
    std::vector<Raw> out;
    for (const SpeechRegion& region : regions) {
        Result<std::vector<Raw>> segments = transcribe_one(region);
        if (!segments) return segments.error();
        for (Raw& raw : *segments) out.push_back(std::move(raw));
    }
    return out;
}

namespace {

// The whisper.cpp part of a call: load, make the state, transcribe every
// region. whisper.cpp is C++ inside and may throw from any of these (a model
// file it cannot work with, memory it cannot get); each throw takes the text
// of the step it happened in.
Result<std::vector<Raw>> run_whisper(const std::string& model, const std::string& language,
                                     const LocalOptions& options, const std::vector<float>& samples) {
    const whisper_context_params cparams = context_params();

    std::unique_ptr<whisper_context, ContextFree> ctx;
    try {
        ctx.reset(whisper_init_from_file_with_params_no_state(model.c_str(), cparams));
    } catch (...) {
        return Error("load model: InitError");
    }
    if (!ctx) return Error("load model: InitError");

    std::unique_ptr<whisper_state, StateFree> state;
    try {
        state.reset(whisper_init_state(ctx.get()));
    } catch (...) {
        return Error("InitError");
    }
    if (!state) return Error("InitError");

    if (language.find('\0') != std::string::npos) return Error("Language contains null byte");

    const whisper_full_params params = decoding_params(language.c_str(), options);

    const std::vector<SpeechRegion> regions = detect_speech_regions(samples);

    try {
        return transcribe_regions(regions, [&](const SpeechRegion& region) -> Result<std::vector<Raw>> {
            std::span<const float> part(samples.data() + region.start, region.end - region.start);
            int r = whisper_full_with_state(ctx.get(), state.get(), params, part.data(),
                                            static_cast<int>(part.size()));
            if (r != 0) return Error(whisper_error_text(r));

            std::vector<Raw> found;
            const int n = whisper_full_n_segments_from_state(state.get());
            for (int i = 0; i < n; ++i) {
                (void)whisper_full_n_tokens_from_state(state.get(), i);
                const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
                if (text == nullptr) continue;
                std::optional<Raw> raw = segment_to_raw(whisper_full_get_segment_t0_from_state(state.get(), i),
                                                        whisper_full_get_segment_t1_from_state(state.get(), i),
                                                        region, util::sanitize_utf8(text));
                if (raw) found.push_back(std::move(*raw));
            }
            return found;
        });
    } catch (const std::exception& e) {
        return Error(std::string("whisper: ") + e.what());
    } catch (...) {
        return Error("whisper: unknown failure");
    }
}

}  // namespace

Result<std::vector<Raw>> transcribe_local(const std::filesystem::path& model_path,
                                          const std::filesystem::path& wav_path,
                                          const std::string& language,
                                          const LocalOptions& options) {
    auto wav = read_wav(wav_path);
    if (!wav) return wav.error();
    const std::vector<float>& samples = wav->samples;
    if (samples.size() < kMinRecordingSamples) return std::vector<Raw>{};

    silence_whisper_log();

    // A path that is not UTF-8 is handed over as an empty text, which fails to load.
    std::string model = model_path.native();
    if (!util::is_valid_utf8(model)) model.clear();
    if (auto nul = model.find('\0'); nul != std::string::npos) {
        return Error("load model: NullByteInString at byte " + std::to_string(nul));
    }

    // Context and state are released when run_whisper returns, on every path.
    return run_whisper(model, language, options, samples);
}

}  // namespace tolvan::transcribe
