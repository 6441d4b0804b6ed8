// The recogniser's model files in the data folder: their names, and making a
// model present (checked against its published digest, downloaded when it is
// missing or wrong).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tolvan::state {
class AppState;
}

namespace tolvan::transcribe {

// The only model names accepted, compared exactly (letter case included).
inline constexpr std::array<std::string_view, 5> kModelNames = {
    "tiny.en", "base.en", "small.en", "medium.en", "large-v3-turbo"};

// A model file counts as present only when it is larger than this.
inline constexpr std::uintmax_t kMinModelFileBytes = 1'000'000;

bool is_known_model(std::string_view model);

// <data folder>/models/ggml-<model>.bin. Any name other than the five fails with
// "unknown model {}", so a setting can never make this path leave the folder.
Result<std::filesystem::path> model_path(const std::filesystem::path& data_dir, const std::string& model);

// The same path with its extension replaced by "part": the name a download is
// written under before it is renamed into place.
std::filesystem::path path_with_part_extension(const std::filesystem::path& path);

// Receives a download's body piece by piece; false stops the download.
using ModelSink = std::function<bool(std::string_view piece)>;

// Fetches one model file from its address, handing only the body of a
// successful reply to the sink. The error's text is the failure as the user
// sees it ("model download failed: 404 Not Found", the HTTP client's text).
using ModelFetch = std::function<Result<void>(const std::string& url, const ModelSink& sink)>;

// Makes the model file present and returns its path:
//  - the name must be one of the five;
//  - a file already there is used when its SHA-1 is `expected_sha1` (any case;
//    empty: no digest is known and the size alone decides) and it is larger
//    than 1,000,000 bytes; a file with another digest is deleted;
//  - otherwise the file is fetched from `base_url` + "ggml-<model>.bin" into
//    the ".part" name beside it, checked against the digest, and renamed into
//    place. A download that does not match is deleted and fetched once more;
//    a second mismatch fails with "model download failed: ggml-<model>.bin
//    does not match its published digest".
// One call per model file runs at a time in the process; a second one waits
// and then finds the file the first one made. Blocks (hashing, the network):
// run it on the blocking pool.
Result<std::filesystem::path> ensure_model_file(const std::filesystem::path& data_dir, const std::string& model,
                                                const std::string& base_url, const std::string& expected_sha1,
                                                const ModelFetch& fetch);

}  // namespace tolvan::transcribe

namespace tolvan::transcribe {

struct ModelDownloadOptions {
    // A model is hundreds of megabytes: its download has no limit on its whole
    // length, and is given up only when no byte arrives for this many seconds.
    long stall_seconds = 60;
};

// The file of the model named `model` in the data folder, downloaded from the
// build's model repository when it is missing or does not match its published
// digest (ensure_model_file). The download passes the privacy guard and leaves
// its lines in the network log, carries no credentials, follows the
// repository's redirect to its storage host, and is streamed to disk.
// Failures: "unknown model <name>", "model download failed: <status> <reason>",
// the HTTP client's text, the digest mismatch, or the system's text for a file
// that cannot be written. Blocks: run it on the blocking pool.
Result<std::filesystem::path> ensure_model(state::AppState& state, const std::string& model,
                                           const ModelDownloadOptions& options = {});

}  // namespace tolvan::transcribe
