/*
 * Checks the values compiled into BuildConfig::from_build and the TOLVAN_TEST_* environment
 * variables that replace them in a test build. The process environment is shared between tests. So
 * each test sets or clears the variables it relies on before calling from_build, and clears what
 * it set afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(BuildConfig, UpdaterDownloadLimit) {
    ::unsetenv("TOLVAN_TEST_UPDATER_MAX_DOWNLOAD_BYTES");
    EXPECT_EQ(BuildConfig::from_build().updater_max_download_bytes, 512u * 1024 * 1024);
    // The override cases below only take effect in a test build, so the test stops if this is not
    // one.
    ASSERT_TRUE(is_test_build());
    // Anything but a whole number of bytes from 1 keeps the built-in limit.
    struct Case {
        const char* value;
        std::uint64_t bytes;
    };
    constexpr std::uint64_t kBuilt = 512u * 1024 * 1024;
    // Only a plain run of digits from 1 up to 18446744073709551615 is taken. Zero, a sign, a
    // leading space, a suffix, empty text and a value one past UINT64_MAX all keep the 512 MiB
    // default.
    for (const Case& c : {Case{"1000", 1000}, Case{"1", 1}, Case{"18446744073709551615", UINT64_MAX},
                          Case{"0", kBuilt}, Case{"-1", kBuilt}, Case{"+5", kBuilt}, Case{" 5", kBuilt},
                          Case{"5k", kBuilt}, Case{"", kBuilt}, Case{"18446744073709551616", kBuilt}}) {
        ::setenv("TOLVAN_TEST_UPDATER_MAX_DOWNLOAD_BYTES", c.value, 1);
        EXPECT_EQ(BuildConfig::from_build().updater_max_download_bytes, c.bytes) << "'" << c.value << "'";
    }
    ::unsetenv("TOLVAN_TEST_UPDATER_MAX_DOWNLOAD_BYTES");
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
    // Outside a test build the same variables are ignored and the compiled values stand.
    if (is_test_build()) {
        EXPECT_EQ(c.meetings_base_url, "http://127.0.0.1:9");
        EXPECT_EQ(c.model_digest("base.en"), "abc");
    } else {
        EXPECT_NE(c.meetings_base_url, "http://127.0.0.1:9");
        EXPECT_NE(c.model_digest("base.en"), "abc");
    }
    // A model with no known digest gives an empty string, whatever the build.
    EXPECT_EQ(c.model_digest("unknown"), "");
    unsetenv("TOLVAN_TEST_MEETINGS_BASE_URL");
    unsetenv("TOLVAN_TEST_MODEL_SHA1_BASE_EN");
}

}  // namespace
}  // namespace tolvan::state
