// Every whisper.cpp setting that decides the transcript, pinned: a whisper.cpp
// upgrade that changes one of its defaults must show up here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/build_config.h"
#include "transcribe/whisper_setup.h"

namespace tolvan::transcribe {
namespace {

struct Setting {
    const char* name;
    double value;
    double expected;
};

// Numbers, flags and enumerations alike, compared as numbers.
Setting setting(const char* name, auto value, auto expected) {
    return {name, static_cast<double>(value), static_cast<double>(expected)};
}

void expect_settings(const std::vector<Setting>& table, const char* which) {
    for (const auto& s : table) EXPECT_EQ(s.value, s.expected) << which << ": " << s.name;
}

TEST(WhisperSetup, ContextAndDecodingParametersOfTheShippedBuild) {
    const whisper_context_params c = context_params();
    expect_settings(
        {
            setting("use_gpu", c.use_gpu, true),
            setting("gpu_device", c.gpu_device, 0),
            setting("flash_attn", c.flash_attn, false),
            setting("dtw_token_timestamps", c.dtw_token_timestamps, false),
            setting("dtw_aheads_preset", c.dtw_aheads_preset, WHISPER_AHEADS_NONE),
            setting("dtw_n_top", c.dtw_n_top, -1),
            setting("dtw_aheads.n_heads", c.dtw_aheads.n_heads, 0),
            setting("dtw_mem_size", c.dtw_mem_size, 128.0 * 1024 * 1024),
        },
        "context");

    // The shipped build sets no temperature step of its own.
    ASSERT_FALSE(state::BuildConfig{}.whisper_temperature_inc);
    const std::string language = "sv";
    const whisper_full_params p = decoding_params(language.c_str(), LocalOptions{});
    expect_settings(
        {
            setting("strategy", p.strategy, WHISPER_SAMPLING_GREEDY),
            setting("greedy.best_of", p.greedy.best_of, 1),
            setting("n_threads", p.n_threads, whisper_thread_count()),
            setting("suppress_blank", p.suppress_blank, true),
            setting("token_timestamps", p.token_timestamps, false),
            setting("no_timestamps", p.no_timestamps, false),
            setting("print_special", p.print_special, false),
            setting("print_progress", p.print_progress, false),
            setting("print_realtime", p.print_realtime, false),
            setting("print_timestamps", p.print_timestamps, false),
            setting("translate", p.translate, false),
            setting("no_context", p.no_context, true),
            setting("single_segment", p.single_segment, false),
            setting("detect_language", p.detect_language, false),
            setting("offset_ms", p.offset_ms, 0),
            setting("duration_ms", p.duration_ms, 0),
            setting("vad", p.vad, false),  // the speech detector has already cut the silence
            // The temperature fallback: start at 0, step up by 0.2 while a
            // window decodes badly by these two measures.
            setting("temperature", p.temperature, 0.0),
            setting("temperature_inc", p.temperature_inc, 0.2f),
            setting("entropy_thold", p.entropy_thold, 2.4f),
            setting("logprob_thold", p.logprob_thold, -1.0f),
        },
        "decoding");
    // The caller's text itself, not a copy.
    EXPECT_EQ(p.language, language.c_str());
    EXPECT_STREQ(p.language, "sv");
}

TEST(WhisperSetup, OnlyTheTemperatureStepFollowsTheOptions) {
    const whisper_full_params shipped = decoding_params("en", LocalOptions{});
    const whisper_full_params test = decoding_params("en", LocalOptions{0.0f});
    EXPECT_EQ(test.temperature_inc, 0.0f);
    EXPECT_EQ(test.temperature, shipped.temperature);
    EXPECT_EQ(test.greedy.best_of, shipped.greedy.best_of);
    EXPECT_EQ(test.entropy_thold, shipped.entropy_thold);
    EXPECT_EQ(test.n_threads, shipped.n_threads);
}

}  // namespace
}  // namespace tolvan::transcribe
