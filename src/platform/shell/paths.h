// Where the application keeps its files.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace tolvan::platform::shell {

// "$XDG_DATA_HOME/<identifier>"; without an absolute XDG_DATA_HOME,
// "<home>/.local/share/<identifier>", the home folder taken from HOME or else
// from the user database. Fails when no home folder can be determined.
Result<std::filesystem::path> resolve_app_data_dir(const std::string& identifier);

// "$XDG_RUNTIME_DIR/<identifier>", falling back to the cache folder
// ("$XDG_CACHE_HOME" or "<home>/.cache") when there is no runtime folder.
Result<std::filesystem::path> resolve_app_runtime_dir(const std::string& identifier);

}  // namespace tolvan::platform::shell
