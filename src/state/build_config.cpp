/*
 * Collects the build's compiled-in settings into a BuildConfig and looks up a model's digest by
 * name. In a test build, from_build then lets environment variables replace single fields; an
 * unset variable leaves the compiled value, and a numeric one that fails its check is ignored as
 * if unset. A shipped build compiles none of that code, so extra_ca_file and the other test-only
 * fields keep their defaults.
 */
#include "state/build_config.h"

#include <cerrno>
#include <cstdlib>

#include "tolvan/build_settings.h"

namespace tolvan::state {

namespace {

#ifdef TOLVAN_TEST_BUILD
void override_from_env(std::string& field, const char* name) {
    // A variable that is set but empty still replaces the field, with an empty string.
    if (const char* v = std::getenv(name)) field = v;
}
#endif

}  // namespace

// Decided at compile time; nothing at run time changes it.
bool is_test_build() {
#ifdef TOLVAN_TEST_BUILD
    return true;
#else
    return false;
#endif
}

BuildConfig BuildConfig::from_build() {
    BuildConfig c;
    c.version = TOLVAN_VERSION;
    c.app_identifier = TOLVAN_APP_IDENTIFIER;
    c.identity_base_url = TOLVAN_IDENTITY_BASE_URL;
    c.meetings_base_url = TOLVAN_MEETINGS_BASE_URL;
    c.meetings_second_host = TOLVAN_MEETINGS_SECOND_HOST;
    c.calendar_base_url = TOLVAN_CALENDAR_BASE_URL;
    c.model_base_url = TOLVAN_MODEL_BASE_URL;
    c.model_sha1 = {TOLVAN_MODEL_SHA1_TINY_EN, TOLVAN_MODEL_SHA1_BASE_EN,
                    TOLVAN_MODEL_SHA1_SMALL_EN, TOLVAN_MODEL_SHA1_MEDIUM_EN,
                    TOLVAN_MODEL_SHA1_LARGE_V3_TURBO};
    c.updater_endpoint = TOLVAN_UPDATER_ENDPOINT;
    c.updater_pubkey = TOLVAN_UPDATER_PUBKEY;
    c.installed_path = TOLVAN_INSTALLED_PATH;
    c.updater_max_download_bytes = TOLVAN_UPDATER_MAX_DOWNLOAD_BYTES;

#ifdef TOLVAN_TEST_BUILD
    override_from_env(c.app_identifier, "TOLVAN_TEST_APP_IDENTIFIER");
    override_from_env(c.identity_base_url, "TOLVAN_TEST_IDENTITY_BASE_URL");
    override_from_env(c.meetings_base_url, "TOLVAN_TEST_MEETINGS_BASE_URL");
    override_from_env(c.meetings_second_host, "TOLVAN_TEST_MEETINGS_SECOND_HOST");
    override_from_env(c.calendar_base_url, "TOLVAN_TEST_CALENDAR_BASE_URL");
    override_from_env(c.model_base_url, "TOLVAN_TEST_MODEL_BASE_URL");
    override_from_env(c.model_sha1.tiny_en, "TOLVAN_TEST_MODEL_SHA1_TINY_EN");
    override_from_env(c.model_sha1.base_en, "TOLVAN_TEST_MODEL_SHA1_BASE_EN");
    override_from_env(c.model_sha1.small_en, "TOLVAN_TEST_MODEL_SHA1_SMALL_EN");
    override_from_env(c.model_sha1.medium_en, "TOLVAN_TEST_MODEL_SHA1_MEDIUM_EN");
    override_from_env(c.model_sha1.large_v3_turbo, "TOLVAN_TEST_MODEL_SHA1_LARGE_V3_TURBO");
    override_from_env(c.updater_endpoint, "TOLVAN_TEST_UPDATER_ENDPOINT");
    override_from_env(c.updater_pubkey, "TOLVAN_TEST_UPDATER_PUBKEY");
    override_from_env(c.installed_path, "TOLVAN_TEST_INSTALLED_PATH");
    override_from_env(c.extra_ca_file, "TOLVAN_TEST_EXTRA_CA_FILE");
    if (const char* v = std::getenv("TOLVAN_TEST_WHISPER_TEMPERATURE_INC")) {
        char* end = nullptr;
        float f = std::strtof(v, &end);
        // strtof takes a leading number and ignores what follows, so "0.2x" gives 0.2; only text
        // with no number at the start, such as "x", is ignored.
        if (end != v) c.whisper_temperature_inc = f;
    }
    if (const char* v = std::getenv("TOLVAN_TEST_ALLOW_AUTOMATION")) {
        // Any value other than exactly "1", "true" included, gives false.
        c.allow_automation = std::string(v) == "1";
    }
    if (const char* v = std::getenv("TOLVAN_TEST_REMINDER_INTERVAL_MS")) {
        char* end = nullptr;
        const long long ms = std::strtoll(v, &end, 10);
        // The whole text must be the number: "500ms" stops at 'm' and is ignored, as are 0,
        // negative values and anything above 86400000.
        if (end != v && *end == '\0' && ms > 0 && ms <= 86'400'000) c.reminder_interval_ms = ms;
    }
    if (const char* v = std::getenv("TOLVAN_TEST_UPDATER_MAX_DOWNLOAD_BYTES")) {
        // strtoull takes a sign and wraps a negative number round: digits only.
        char* end = nullptr;
        // strtoull sets errno only on error, so it is cleared first; ERANGE then marks a number
        // too large for unsigned long long.
        errno = 0;
        const unsigned long long bytes = std::strtoull(v, &end, 10);
        // For example "-1" and " 5" fail the first-character check, "0" fails bytes > 0, and
        // "1048576" is taken.
        if (*v >= '0' && *v <= '9' && *end == '\0' && errno == 0 && bytes > 0) c.updater_max_download_bytes = bytes;
    }
#endif
    return c;
}

std::string BuildConfig::model_digest(const std::string& model) const {
    // Names are matched exactly; an unknown one such as "base" returns empty, the same as a model
    // with no configured digest.
    if (model == "tiny.en") return model_sha1.tiny_en;
    if (model == "base.en") return model_sha1.base_en;
    if (model == "small.en") return model_sha1.small_en;
    if (model == "medium.en") return model_sha1.medium_en;
    if (model == "large-v3-turbo") return model_sha1.large_v3_turbo;
    return {};
}

}  // namespace tolvan::state
