// The updater: reads the release manifest from the configured HTTPS address,
// offers a release only when its version is higher than the running one,
// downloads it next to the installed program, verifies its minisign signature
// against the configured public key and only then puts it in place of the
// installed program in one rename. The manifest format is in docs/updates.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/updater/https_fetch.h"
#include "util/error.h"

namespace tolvan::platform::updater {

struct UpdaterConfig {
    std::string endpoint;             // the release manifest's address (https)
    std::string pubkey;               // base64 of the minisign public-key file
    std::string current_version;      // the running program's version
    std::filesystem::path installed_path;  // the file a release replaces
    // The largest release downloaded; a longer one is given up as soon as it
    // passes this (a build setting, see BuildConfig).
    std::uint64_t max_download_bytes = 0;
    std::string target;               // the manifest's platform key, see current_target()
    FetchOptions fetch;
};

// The updater's configuration from its entry of the shell's plugin
// configuration ({"endpoints": [<url>], "pubkey": <text>, ...}; the first
// endpoint is the manifest's address) and what the running program knows of
// itself and of its build. Fails when the entry has no endpoint or no key text.
Result<UpdaterConfig> updater_config(const nlohmann::ordered_json& plugin_entry, const std::string& current_version,
                                     const std::filesystem::path& installed_path, const std::string& extra_ca_file,
                                     std::uint64_t max_download_bytes);

// The manifest's platform key of this build: "linux-" and the processor
// ("x86_64", "aarch64", ...).
std::string current_target();

// A release newer than the running program.
struct Update {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;  // the manifest's "pub_date"
    std::optional<std::string> body;  // the manifest's "notes"
    std::string url;
    std::string signature;  // base64 of the minisign signature file

    // The record the page gets: {version, currentVersion, date, body, rid}.
    nlohmann::json to_page_record(std::uint32_t rid) const;
};

// Reads a release manifest; none when its version is not higher than `current_version`.
Result<std::optional<Update>> read_manifest(const std::string& text, const std::string& current_version,
                                            const std::string& target);

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

    const UpdaterConfig& config() const { return config_; }

    // Fetches the manifest: an update, or none when the release is not newer.
    // First removes the temporary files of downloads that died with their
    // process, unless a download of this process is running.
    Result<std::optional<Update>> check() const;

    // Downloads the release into a temporary file beside the installed
    // program, verifies its signature and renames it over the installed
    // program (keeping the installed file's permissions). On any failure the
    // installed program is left as it was and the temporary file removed.
    // One runs at a time in the process: a call while another runs fails at
    // once and downloads nothing. A release longer than the configured limit
    // is given up.
    Result<void> download_and_install(const Update& update) const;

private:
    UpdaterConfig config_;
};

// Updates that a check has handed to the page, by resource id: the page gives
// the id back to have that very update installed.
class UpdateResources {
public:
    std::uint32_t add(Update update);
    std::optional<Update> get(std::uint32_t rid) const;

private:
    mutable std::mutex mu_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, Update> updates_;
};

}  // namespace tolvan::platform::updater
