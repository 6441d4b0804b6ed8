// Where the recogniser's model files live in the data folder.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tolvan::transcribe {

// The only model names accepted, compared exactly (letter case included).
inline constexpr std::array<std::string_view, 5> kModelNames = {
    "tiny.en", "base.en", "small.en", "medium.en", "large-v3-turbo"};

bool is_known_model(std::string_view model);

// <data folder>/models/ggml-<model>.bin. Any name other than the five fails with
// "unknown model {}", so a setting can never make this path leave the folder.
Result<std::filesystem::path> model_path(const std::filesystem::path& data_dir, const std::string& model);

// The same path with its extension replaced by "part": the name a download is
// written under before it is renamed into place.
std::filesystem::path path_with_part_extension(const std::filesystem::path& path);

}  // namespace tolvan::transcribe
