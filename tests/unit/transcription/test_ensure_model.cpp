// The model file rules on their own, with the download replaced by a function
// that hands over bytes of the test's choosing. The real download against the
// fake repository is tested in the integration tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "transcribe/model_files.h"
#include "util/hash.h"

namespace tolvan::transcribe {
namespace {

namespace fs = std::filesystem;

// A model's address is this base plus "ggml-<name>.bin".
const std::string kBase = "https://models.test/resolve/main/";

// Bytes of a given size that differ from model to model.
std::string model_bytes(size_t size, char seed = 'a') {
    std::string bytes(size, '\0');
    // The expression is seed + ((i × 7) % 26), so bytes run through 26 values starting at the
    // seed. For example, seed 'a' gives 'a', 'h', 'o', …, and a different seed changes every byte.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 26);
    return bytes;
}

// A download that serves a list of bodies in turn and records the addresses asked for.
struct ScriptedFetch {
    explicit ScriptedFetch(std::vector<std::string> b) : bodies(std::move(b)) {}
    std::vector<std::string> bodies;
    std::vector<std::string> urls;

    ModelFetch fetch() {
        return [this](const std::string& url, const ModelSink& sink) -> Result<void> {
            urls.push_back(url);
            // The call count picks the body, and the last body repeats. With two bodies, call 1
            // gets the first and calls 2 and later get the second.
            const std::string& body = bodies.at(std::min(urls.size(), bodies.size()) - 1);
            // Uneven pieces, as a network gives them.
            for (size_t i = 0, step = 1; i < body.size(); i += step, step = step * 3 + 1) {
                // A sink returning false stops the transfer with an error.
                if (!sink(std::string_view(body).substr(i, step))) return Error("Failed writing received data");
            }
            return ok();
        };
    }
};

fs::path model_file(const test::TempDir& dir, const std::string& model = "base.en") {
    return dir.path() / "models" / ("ggml-" + model + ".bin");
}

bool has_part_file(const test::TempDir& dir) {
    std::error_code ec;
    // The error code makes a missing "models" folder give false instead of throwing.
    for (const auto& e : fs::directory_iterator(dir.path() / "models", ec)) {
        if (e.path().extension() == ".part") return true;
    }
    return false;
}

TEST(EnsureModel, RefusesAnUnknownNameBeforeAnything) {
    test::TempDir dir;
    ScriptedFetch fetch({model_bytes(2'000'000)});
    // The name is checked case-sensitively, before any folder is made or any download is tried.
    auto r = ensure_model_file(dir.path(), "Base.en", kBase, "", fetch.fetch());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "unknown model Base.en");
    EXPECT_TRUE(fetch.urls.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "models"));
}

TEST(EnsureModel, DownloadsAMissingModelThroughThePartFile) {
    test::TempDir dir;
    const std::string bytes = model_bytes(1'500'000);
    ScriptedFetch fetch({bytes});
    auto r = ensure_model_file(dir.path(), "large-v3-turbo", kBase, util::sha1_hex(bytes), fetch.fetch());
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(*r, model_file(dir, "large-v3-turbo"));
    EXPECT_EQ(fetch.urls, std::vector<std::string>{kBase + "ggml-large-v3-turbo.bin"});
    EXPECT_EQ(test::read_file(*r), bytes);
    // The ".part" file is gone after success, and the finished bytes are at the ".bin" path.
    EXPECT_FALSE(has_part_file(dir));
}

// With an empty digest, a present file counts only if it is larger than 1,000,000 bytes; at
// exactly that size it is downloaded again.
TEST(EnsureModel, SizeRuleWhenNoDigestIsKnown) {
    // Exactly 1,000,000 bytes is not present; 1,000,001 is.
    for (const size_t size : {size_t{1'000'000}, size_t{1'000'001}}) {
        test::TempDir dir;
        fs::create_directories(dir.path() / "models");
        test::write_file(model_file(dir), model_bytes(size, 'x'));
        const std::string fresh = model_bytes(1'200'000, 'b');
        ScriptedFetch fetch({fresh});
        auto r = ensure_model_file(dir.path(), "base.en", kBase, "", fetch.fetch());
        ASSERT_TRUE(r.ok()) << r.error().full_text();
        const bool downloaded = size == 1'000'000;
        EXPECT_EQ(fetch.urls.size(), downloaded ? 1u : 0u) << size;
        EXPECT_EQ(test::read_file(*r), downloaded ? fresh : model_bytes(size, 'x')) << size;
    }
}

TEST(EnsureModel, APresentFileIsUsedOnlyWithItsPublishedDigest) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "models");
    const std::string good = model_bytes(1'100'000, 'g');
    const std::string tampered = model_bytes(1'100'000, 'h');

    // Right digest (given in upper case): used as it is, nothing fetched.
    test::write_file(model_file(dir), good);
    ScriptedFetch none({good});
    std::string upper = util::sha1_hex(good);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest comparison ignores case, so an upper-case published digest still matches.
    ASSERT_TRUE(ensure_model_file(dir.path(), "base.en", kBase, upper, none.fetch()).ok());
    EXPECT_TRUE(none.urls.empty());

    // Same size, other bytes: deleted and downloaded again.
    test::write_file(model_file(dir), tampered);
    ScriptedFetch fetch({good});
    // Same size but different bytes fails the digest, so the file is replaced by one download.
    auto r = ensure_model_file(dir.path(), "base.en", kBase, util::sha1_hex(good), fetch.fetch());
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(fetch.urls.size(), 1u);
    EXPECT_EQ(test::read_file(*r), good);
}

TEST(EnsureModel, ADigestMatchDoesNotOverruleTheSizeRule) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "models");
    const std::string small = model_bytes(1'000'000);
    test::write_file(model_file(dir), small);
    ScriptedFetch fetch({small});
    // The size rule is checked first. A 1,000,000-byte file is fetched again even though its
    // digest matches.
    ASSERT_TRUE(ensure_model_file(dir.path(), "base.en", kBase, util::sha1_hex(small), fetch.fetch()).ok());
    EXPECT_EQ(fetch.urls.size(), 1u);
}

TEST(EnsureModel, ADownloadThatDoesNotMatchIsFetchedOnceMore) {
    test::TempDir dir;
    const std::string good = model_bytes(1'100'000, 'g');
    ScriptedFetch fetch({model_bytes(1'100'000, 'c'), good});
    // A mismatched first download is retried once; the second, correct body is kept.
    auto r = ensure_model_file(dir.path(), "small.en", kBase, util::sha1_hex(good), fetch.fetch());
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(fetch.urls.size(), 2u);
    EXPECT_EQ(test::read_file(*r), good);
    EXPECT_FALSE(has_part_file(dir));
}

TEST(EnsureModel, ASecondMismatchFailsAndLeavesNothing) {
    const std::string expected = util::sha1_hex("the real model");
    const std::string text = "model download failed: ggml-small.en.bin does not match its published digest";
    {
        SCOPED_TRACE("two downloads");
        test::TempDir dir;
        ScriptedFetch fetch({model_bytes(1'100'000, 'c'), model_bytes(1'100'000, 'd')});
        auto r = ensure_model_file(dir.path(), "small.en", kBase, expected, fetch.fetch());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full_text(), text);
        EXPECT_EQ(fetch.urls.size(), 2u);
        EXPECT_FALSE(fs::exists(model_file(dir, "small.en")));
        EXPECT_FALSE(has_part_file(dir));
    }
    {
        SCOPED_TRACE("a wrong file present, then one download");
        test::TempDir dir;
        fs::create_directories(dir.path() / "models");
        // A present file that fails the digest counts as the first mismatch, so only one download
        // follows before the call fails.
        test::write_file(model_file(dir, "small.en"), model_bytes(1'100'000, 'e'));
        ScriptedFetch fetch({model_bytes(1'100'000, 'c')});
        auto r = ensure_model_file(dir.path(), "small.en", kBase, expected, fetch.fetch());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full_text(), text);
        EXPECT_EQ(fetch.urls.size(), 1u);
        EXPECT_FALSE(fs::exists(model_file(dir, "small.en")));
        EXPECT_FALSE(has_part_file(dir));
    }
}

TEST(EnsureModel, AFailedDownloadLeavesNoPartFile) {
    struct Case {
        const char* name;
        size_t bytes_before_failure;
    };
    // One case fails before any bytes arrive and one after 70,000 bytes. Only the second should
    // have created the ".part" file.
    for (const Case c : {Case{"refused before the body", 0}, Case{"broken off in the body", 70'000}}) {
        test::TempDir dir;
        bool part_seen = false;
        ModelFetch fetch = [&](const std::string&, const ModelSink& sink) -> Result<void> {
            if (c.bytes_before_failure > 0) {
                EXPECT_TRUE(sink(model_bytes(c.bytes_before_failure)));
                // The ".part" name replaces ".bin" with ".part" in the models folder.
                part_seen = fs::exists(dir.path() / "models" / "ggml-base.en.part");
            }
            return Error(c.bytes_before_failure ? "transfer closed with outstanding read data remaining"
                                                : "model download failed: 404 Not Found");
        };
        auto r = ensure_model_file(dir.path(), "base.en", kBase, "", fetch);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(part_seen, c.bytes_before_failure > 0) << c.name;
        // On failure both the ".part" file and the final file are absent.
        EXPECT_FALSE(has_part_file(dir)) << c.name;
        EXPECT_FALSE(fs::exists(model_file(dir))) << c.name;
    }
}

// The sink's write error is returned instead of the fetch's own "Failed writing received data".
// Its text is the system's message for writing to a folder.
TEST(EnsureModel, AWriteFailureIsReportedAboveTheDownloadsOwnError) {
    test::TempDir dir;
    // The ".part" name is taken by a folder, so the first write fails.
    fs::create_directories(dir.path() / "models" / "ggml-base.en.part");
    ScriptedFetch fetch({model_bytes(1'100'000)});
    auto r = ensure_model_file(dir.path(), "base.en", kBase, "", fetch.fetch());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(dir.path() / "models" / "ggml-base.en.part"));  // not ours to remove
}

TEST(EnsureModel, AFolderThatCannotBeMadeFailsWithTheSystemsText) {
    test::TempDir dir;
    // A file stands where "models" should be, so making the folder fails with the system's text
    // before any download.
    test::write_file(dir.path() / "models", "a file where the folder should be");
    ScriptedFetch fetch({model_bytes(1'100'000)});
    auto r = ensure_model_file(dir.path(), "base.en", kBase, "", fetch.fetch());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "Not a directory");
    EXPECT_TRUE(fetch.urls.empty());
}

// A per-model lock makes the second call wait for the first download. It then finds a file with a
// matching digest and fetches nothing, so there is one fetch in all.
TEST(EnsureModel, OneDownloadPerModelAtATime) {
    test::TempDir dir;
    const std::string bytes = model_bytes(1'100'000);
    std::atomic<int> fetches{0};
    std::promise<void> first_started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ModelFetch fetch = [&](const std::string&, const ModelSink& sink) -> Result<void> {
        if (fetches.fetch_add(1) == 0) {
            first_started.set_value();
            released.wait();
        }
        // A sink that refuses the bytes turns into an error result, which fails the ASSERTs below.
        return sink(bytes) ? ok() : Result<void>(Error("write"));
    };
    auto first = std::async(std::launch::async,
                            [&] { return ensure_model_file(dir.path(), "base.en", kBase, util::sha1_hex(bytes), fetch); });
    first_started.get_future().wait();
    auto second = std::async(std::launch::async,
                             [&] { return ensure_model_file(dir.path(), "base.en", kBase, util::sha1_hex(bytes), fetch); });
    // Without the lock the second call would start its own download now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a.ok()) << a.error().full_text();
    ASSERT_TRUE(b.ok()) << b.error().full_text();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(fetches.load(), 1);
    EXPECT_EQ(test::read_file(*a), bytes);
}

}  // namespace
}  // namespace tolvan::transcribe
