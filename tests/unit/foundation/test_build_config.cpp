#include <gtest/gtest.h>

#include <cstdlib>

#include "state/build_config.h"

namespace tolvan::state {
namespace {

TEST(BuildConfig, CompiledValuesAreComplete) {
    unsetenv("TOLVAN_TEST_MEETINGS_BASE_URL");
    BuildConfig c = BuildConfig::from_build();
    EXPECT_EQ(c.version, "0.1.1");
    EXPECT_FALSE(c.app_identifier.empty());
    for (const std::string* base : {&c.identity_base_url, &c.meetings_base_url, &c.calendar_base_url}) {
        EXPECT_EQ(base->rfind("https://", 0), 0u) << *base;
        EXPECT_NE(base->back(), '/') << *base;
    }
    EXPECT_EQ(c.model_base_url.back(), '/');
}

TEST(BuildConfig, ModelsComeFromThePublicWhisperRepository) {
    unsetenv("TOLVAN_TEST_MODEL_BASE_URL");
    unsetenv("TOLVAN_TEST_MODEL_SHA1_BASE_EN");
    BuildConfig c = BuildConfig::from_build();
    // The folder that whisper.cpp's own download script fetches from; the
    // compiled digests are the ones it publishes.
    EXPECT_EQ(c.model_base_url, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/");
    EXPECT_EQ(c.model_digest("base.en"), "137c40403d78fd54d454da0f9bd998f78703390c");
}

TEST(BuildConfig, EnvironmentOverridesOnlyInTestBuild) {
    setenv("TOLVAN_TEST_MEETINGS_BASE_URL", "http://127.0.0.1:9", 1);
    setenv("TOLVAN_TEST_MODEL_SHA1_BASE_EN", "abc", 1);
    BuildConfig c = BuildConfig::from_build();
    if (is_test_build()) {
        EXPECT_EQ(c.meetings_base_url, "http://127.0.0.1:9");
        EXPECT_EQ(c.model_digest("base.en"), "abc");
    } else {
        EXPECT_NE(c.meetings_base_url, "http://127.0.0.1:9");
        EXPECT_NE(c.model_digest("base.en"), "abc");
    }
    EXPECT_EQ(c.model_digest("unknown"), "");
    unsetenv("TOLVAN_TEST_MEETINGS_BASE_URL");
    unsetenv("TOLVAN_TEST_MODEL_SHA1_BASE_EN");
}

}  // namespace
}  // namespace tolvan::state
