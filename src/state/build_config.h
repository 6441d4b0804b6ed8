// Every setting the program is built with, in one value that AppState receives.
// Tests hand in their own (loopback addresses, a model digest of their own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan::state {

struct ModelDigests {
    std::string tiny_en;
    std::string base_en;
    std::string small_en;
    std::string medium_en;
    std::string large_v3_turbo;
};

struct BuildConfig {
    std::string version;            // "0.1.1": get_state and the User-Agent
    std::string app_identifier;     // reverse DNS: data folder and keyring service
    std::string identity_base_url;  // scheme and host, no trailing "/"
    std::string meetings_base_url;  // scheme and host, no trailing "/"
    std::string meetings_second_host;  // the other host name of Corvath Meet links
    std::string calendar_base_url;  // scheme and host, no trailing "/"
    std::string model_base_url;     // folder address ending in "/"
    // The SHA-1 digests the model repository publishes, lower-case hex; a model
    // whose digest is empty is checked by its size alone.
    ModelDigests model_sha1;
    std::string updater_endpoint;
    std::string updater_pubkey;
    std::string installed_path;     // empty: the running executable at start
    std::uint64_t updater_max_download_bytes = 0;  // the largest release the updater downloads

    // Test builds only (always empty/false in a shipped build).
    std::string extra_ca_file;                       // an extra trusted certificate (PEM)
    std::optional<float> whisper_temperature_inc;    // whisper's temperature fallback step
    bool allow_automation = false;                   // WebKit automation of the window
    std::optional<std::int64_t> reminder_interval_ms;  // the reminder loop's sleep instead of 30 s

    // The values compiled into this build. In a test build (TOLVAN_TEST_BUILD) each
    // may be overridden by an environment variable TOLVAN_TEST_<NAME>, named after
    // the field in upper case (TOLVAN_TEST_MEETINGS_BASE_URL, TOLVAN_TEST_MODEL_SHA1_BASE_EN,
    // TOLVAN_TEST_EXTRA_CA_FILE, TOLVAN_TEST_WHISPER_TEMPERATURE_INC, TOLVAN_TEST_ALLOW_AUTOMATION=1,
    // TOLVAN_TEST_REMINDER_INTERVAL_MS, a whole number from 1 to 86400000,
    // TOLVAN_TEST_UPDATER_MAX_DOWNLOAD_BYTES, a whole number from 1).
    // A shipped build reads no environment variable here.
    static BuildConfig from_build();

    // The digest configured for a model name ("base.en", ...), empty when none.
    std::string model_digest(const std::string& model) const;
};

// True in a build made with TOLVAN_TEST_BUILD.
bool is_test_build();

}  // namespace tolvan::state
