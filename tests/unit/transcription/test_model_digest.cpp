/*
 * Checks SHA-1 three ways against the same expected hex digests: in one call with sha1_hex, in
 * pieces through a Sha1 object's update and finish, and over a whole file with sha1_file_hex,
 * which returns a Result whose error carries the file name. It also checks that the build
 * configuration reports a fixed digest for each of the five model names.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "state/build_config.h"
#include "support/temp_dir.h"
#include "util/hash.h"

namespace tolvan {
namespace {

struct Vector {
    std::string input;
    std::string hex;
};

TEST(Sha1, MatchesKnownDigestsInAnyPieces) {
    const Vector vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(util::sha1_hex(v.input), v.hex) << v.input.size();
        util::Sha1 hasher;
        // The pieces grow as 1, 3, 7, 15 and so on, so they start at offsets 0, 1, 4, 11; for
        // "abc" the pieces are "a" and then "bc", because substr clamps a piece that runs past the
        // end.
        for (std::size_t i = 0, step = 1; i < v.input.size(); i += step, step = step * 2 + 1) {
            hasher.update(std::string_view(v.input).substr(i, step));
            // An empty update between pieces must leave the running hash unchanged.
            hasher.update(std::string_view());
        }
        EXPECT_EQ(util::to_hex(hasher.finish()), v.hex) << v.input.size();
        // finish() starts over with nothing fed.
        EXPECT_EQ(util::to_hex(hasher.finish()), vectors[0].hex);
    }
}

TEST(Sha1, HashesWholeFilesAndNamesUnreadableOnes) {
    test::TempDir dir;
    std::string big;
    // The 300,000 bytes cycle through many byte values, and the file digest is compared with the
    // one-call digest of the same string.
    for (int i = 0; i < 300'000; ++i) big += static_cast<char>(i * 131 % 251);
    test::write_file(dir / "model.bin", big);
    EXPECT_EQ(util::sha1_file_hex(dir / "model.bin").value(), util::sha1_hex(big));
    const auto missing = util::sha1_file_hex(dir / "missing.bin");
    ASSERT_FALSE(missing.ok());
    // The error text must name the file and also carry the system's own message.
    EXPECT_NE(missing.error().full_text().find("missing.bin"), std::string::npos);
    EXPECT_NE(missing.error().full_text().find("No such file"), std::string::npos);
}

TEST(ModelDigests, BuildCarriesThePublishedDigestOfEachModel) {
    for (const char* name : {"TOLVAN_TEST_MODEL_SHA1_TINY_EN", "TOLVAN_TEST_MODEL_SHA1_BASE_EN",
                             "TOLVAN_TEST_MODEL_SHA1_SMALL_EN", "TOLVAN_TEST_MODEL_SHA1_MEDIUM_EN",
                             "TOLVAN_TEST_MODEL_SHA1_LARGE_V3_TURBO"}) {
        // These variables are cleared first so the digests checked come from the build alone,
        // whatever the test environment holds.
        unsetenv(name);
    }
    const auto config = state::BuildConfig::from_build();
    EXPECT_EQ(config.model_digest("tiny.en"), "c78c86eb1a8faa21b369bcd33207cc90d64ae9df");
    EXPECT_EQ(config.model_digest("base.en"), "137c40403d78fd54d454da0f9bd998f78703390c");
    EXPECT_EQ(config.model_digest("small.en"), "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022");
    EXPECT_EQ(config.model_digest("medium.en"), "8c30f0e44ce9560643ebd10bbe50cd20eafd3723");
    EXPECT_EQ(config.model_digest("large-v3-turbo"), "4af2b29d7ec73d781377bfd1758ca957a807e941");
}

}  // namespace
}  // namespace tolvan
