/*
 * Checks SHA-256 against known digests three ways: the one-shot hex call, the raw digest through
 * to_hex, and an incremental Sha256 fed in growing pieces with empty updates between them. Further
 * tests cover reuse after finish, a PKCE challenge, hashing files with their error texts,
 * random_bytes and to_hex.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/encoding.h"
#include "util/hash.h"
#include "unit/foundation_util/printable.h"

namespace tolvan::util {
namespace {

struct Vector {
    std::string input;
    std::string hex;
};
// Rows are printed by their first 16 hex digits, since one input is a million bytes long.
void PrintTo(const Vector& v, std::ostream* os) { *os << test::printable(v.hex.substr(0, 16)); }

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, MatchKnownDigests) {
    const auto& v = GetParam();
    EXPECT_EQ(sha256_hex(v.input), v.hex);
    EXPECT_EQ(to_hex(sha256(v.input)), v.hex);
    // The same bytes fed in uneven pieces give the same digest.
    Sha256 hasher;
    // Piece sizes run 1, 3, 7, 15 and so on, so pieces start and end at uneven offsets; substr
    // clips the last piece at the end of the input. For empty input the loop never runs and finish
    // sees no update.
    for (std::size_t i = 0, step = 1; i < v.input.size(); i += step, step = step * 2 + 1) {
        hasher.update(std::string_view(v.input).substr(i, step));
        hasher.update(std::string_view());
    }
    EXPECT_EQ(to_hex(hasher.finish()), v.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    ::testing::Values(Vector{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      Vector{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      Vector{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      Vector{std::string(1'000'000, 'a'),
                             "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

TEST(Sha256, FinishStartsOver) {
    Sha256 hasher;
    hasher.update("abc");
    EXPECT_EQ(to_hex(hasher.finish()), sha256_hex("abc"));
    // With no update since the last finish, the result must be the empty-input digest, so finish
    // resets the state.
    EXPECT_EQ(to_hex(hasher.finish()), sha256_hex(""));
    hasher.update("abc");
    // The pending "abc" must travel with the move into the new object.
    Sha256 moved = std::move(hasher);
    EXPECT_EQ(to_hex(moved.finish()), sha256_hex("abc"));
}

TEST(Sha256, CodeChallengeOfPkceExample) {
    // The verifier and challenge of RFC 7636, appendix B.
    EXPECT_EQ(base64url_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Sha256File, HashesWholeFilesAcrossChunks) {
    test::TempDir dir;
    std::string big;
    // The byte values cycle mod 251, a prime, so the pattern does not line up with power-of-two
    // chunk sizes.
    for (int i = 0; i < 300'000; ++i) big += static_cast<char>(i * 131 % 251);
    test::write_file(dir / "model.bin", big);
    test::write_file(dir / "empty.bin", "");
    EXPECT_EQ(sha256_file_hex(dir / "model.bin").value(), sha256_hex(big));
    EXPECT_EQ(sha256_file_hex(dir / "empty.bin").value(), sha256_hex(""));
}

TEST(Sha256File, ReportsUnreadableFiles) {
    test::TempDir dir;
    const auto missing = sha256_file_hex(dir / "missing.bin");
    ASSERT_FALSE(missing.ok());
    // The error text must name the file and carry the system's reason, here the usual strerror
    // wording.
    EXPECT_NE(missing.error().full_text().find("missing.bin"), std::string::npos);
    EXPECT_NE(missing.error().full_text().find("No such file"), std::string::npos);
    const auto folder = sha256_file_hex(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.error().full_text().find("Is a directory"), std::string::npos);
}

TEST(RandomBytes, GivesTheCountAskedForAndDiffersEachTime) {
    const auto a = random_bytes(32);
    const auto b = random_bytes(32);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    // 32 bytes are 256 bits, and unpadded base64url needs ceil(256 / 6) = 43 characters for them.
    EXPECT_EQ(base64url_encode(*a).size(), 43u);
    EXPECT_EQ(random_bytes(0).value(), "");
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa0ff");
}

}  // namespace
}  // namespace tolvan::util
