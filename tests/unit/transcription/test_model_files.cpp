/*
 * Checks that model_path accepts exactly five model names and maps each to
 * "<root>/models/ggml-<name>.bin", refusing every other name with "unknown model <name>". It also
 * checks that path_with_part_extension swaps the ".bin" ending for ".part".
 */
#include <gtest/gtest.h>

#include <string>

#include "transcribe/model_files.h"

namespace tolvan::transcribe {
namespace {

TEST(ModelFiles, NamesTheFileOfEachKnownModel) {
    const std::pair<const char*, const char*> cases[] = {
        {"tiny.en", "/data/models/ggml-tiny.en.bin"},
        {"base.en", "/data/models/ggml-base.en.bin"},
        {"small.en", "/data/models/ggml-small.en.bin"},
        {"medium.en", "/data/models/ggml-medium.en.bin"},
        {"large-v3-turbo", "/data/models/ggml-large-v3-turbo.bin"},
    };
    for (const auto& [model, path] : cases) {
        auto p = model_path("/data", model);
        ASSERT_TRUE(p.ok()) << model;
        EXPECT_EQ(p->string(), path);
    }
}

TEST(ModelFiles, RefusesEveryOtherName) {
    // Case changes, a trailing space, a bare family name, an empty name and names carrying slashes
    // or ".." are all refused, so none of them is turned into a path.
    for (const char* model : {"Base.en", "base", "", "base.en ", "../../etc/passwd", "/tmp/x", "tiny.en/../../x"}) {
        auto p = model_path("/data", model);
        ASSERT_FALSE(p.ok()) << model;
        // The error repeats the name exactly as given; for the empty name it is "unknown model "
        // with the trailing space.
        EXPECT_EQ(p.error().full_text(), std::string("unknown model ") + model);
    }
}

TEST(ModelFiles, DownloadsUnderThePartName) {
    // Only the last extension is replaced, so the ".en" inside the name stays.
    EXPECT_EQ(path_with_part_extension("/data/models/ggml-base.en.bin").string(), "/data/models/ggml-base.en.part");
    EXPECT_EQ(path_with_part_extension("/data/models/ggml-large-v3-turbo.bin").string(),
              "/data/models/ggml-large-v3-turbo.part");
}

}  // namespace
}  // namespace tolvan::transcribe
