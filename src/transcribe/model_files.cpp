#include "transcribe/model_files.h"

#include <algorithm>

namespace tolvan::transcribe {

bool is_known_model(std::string_view model) {
    return std::find(kModelNames.begin(), kModelNames.end(), model) != kModelNames.end();
}

Result<std::filesystem::path> model_path(const std::filesystem::path& data_dir, const std::string& model) {
    if (!is_known_model(model)) return Error("unknown model " + model);
    return data_dir / "models" / ("ggml-" + model + ".bin");
}

std::filesystem::path path_with_part_extension(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    p.replace_extension("part");
    return p;
}

}  // namespace tolvan::transcribe
