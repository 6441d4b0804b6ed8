/*
 * Tests minisign checking of update files with keys freshly generated by the test signer. Most
 * tests sign kRelease, then alter the signature file, the data or the key and run check, which
 * parses the public key and the signature file and then verifies; the expected error text shows
 * which step refused. The last test checks the strict base64 decoder on its own.
 */
#include <gtest/gtest.h>

#include "platform/updater/minisign.h"
#include "support/minisign_signer.h"

namespace tolvan::platform::updater {
namespace {

using test::MinisignTestKey;

// The explicit length of 22 keeps the embedded zero byte and what follows it, which a plain
// literal would cut off, so binary content reaches the digest.
const std::string kRelease = std::string("\x7f" "ELF release bytes\0\1\2", 22) + std::string(5000, 'x');

// Splits at each '\n' and drops it; join adds a '\n' after every line, so editing one line and
// joining rebuilds a file of the same form.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& l) {
    std::string s;
    for (const auto& x : l) s += x + "\n";
    return s;
}

// Returns the error of the first step that fails, so a parse failure is reported before any
// verification.
Result<void> check(const MinisignTestKey& key, const std::string& sig_file, const std::string& data = kRelease) {
    auto pk = MinisignPublicKey::from_config(key.public_key_config());
    if (!pk) return pk.error();
    auto sig = MinisignSignature::from_file_text(sig_file);
    if (!sig) return sig.error();
    return verify(*pk, *sig, data);
}

TEST(Minisign, AGoodSignatureHolds) {
    auto key = MinisignTestKey::generate();
    auto r = check(key, key.sign(kRelease));
    EXPECT_TRUE(r.ok()) << r.error().full_text();
}

TEST(Minisign, TheDigestCanBeFedPieceByPiece) {
    auto key = MinisignTestKey::generate();
    Blake2b512 h;
    // Chunks of 777 over 5022 bytes give six full chunks and a last one of 360, which substr
    // clamps; the digest must equal that of the one-shot path.
    for (size_t i = 0; i < kRelease.size(); i += 777) h.update(std::string_view(kRelease).substr(i, 777));
    auto pk = MinisignPublicKey::from_file_text(key.public_key_file());
    auto sig = MinisignSignature::from_file_text(key.sign(kRelease));
    ASSERT_TRUE(pk.ok());
    ASSERT_TRUE(sig.ok());
    EXPECT_TRUE(verify_prehashed(*pk, *sig, h.finish()).ok());
}

TEST(Minisign, ATamperedFileFails) {
    auto key = MinisignTestKey::generate();
    std::string tampered = kRelease;
    // Flipping the lowest bit of one byte is enough to fail; appending a byte must fail too.
    tampered[100] ^= 0x01;
    auto r = check(key, key.sign(kRelease), tampered);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the signature does not match the file");
    EXPECT_FALSE(check(key, key.sign(kRelease), kRelease + "x").ok());
}

TEST(Minisign, AnotherKeysSignatureFailsOnItsKeyId) {
    auto key = MinisignTestKey::generate();
    auto other = MinisignTestKey::generate();
    auto r = check(key, other.sign(kRelease));
    ASSERT_FALSE(r.ok());
    // A signature with a different key id is refused with a message naming another key.
    EXPECT_NE(r.error().message().find("another key"), std::string::npos) << r.error().message();
}

TEST(Minisign, TheRightKeyIdWithAnotherKeyFails) {
    // The key id is only a label: a signature claiming our id still has to verify.
    auto key = MinisignTestKey::generate();
    auto forger = MinisignTestKey::generate();
    // The forged signature carries our key's id, so only the signature check itself can refuse it.
    forger.key_id = key.key_id;
    auto r = check(key, forger.sign(kRelease));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the signature does not match the file");
}

TEST(Minisign, TheLegacyAlgorithmIsRefused) {
    auto key = MinisignTestKey::generate();
    auto r = check(key, key.sign(kRelease, "timestamp:1", /*legacy=*/true));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the signature uses the legacy minisign algorithm, which is not accepted");
}

TEST(Minisign, AnEditedTrustedCommentFails) {
    auto key = MinisignTestKey::generate();
    auto l = lines(key.sign(kRelease, "timestamp:1700000000\tfile:release"));
    // The signature file has four lines; index 2 is the trusted comment, and changing its file
    // name must break the signature over that comment.
    ASSERT_EQ(l.size(), 4u);
    l[2] = "trusted comment: timestamp:1700000000\tfile:other";
    auto r = check(key, join(l));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the signature of the trusted comment does not hold");
}

TEST(Minisign, GarbledBase64Fails) {
    auto key = MinisignTestKey::generate();
    auto l = lines(key.sign(kRelease));
    for (int line : {1, 3}) {
        for (const char* garble : {"!", "=", "A"}) {
            auto copy = l;
            copy[line].insert(copy[line].size() / 2, garble);
            auto r = check(key, join(copy));
            ASSERT_FALSE(r.ok()) << line << garble;
            EXPECT_NE(r.error().message().find("base64"), std::string::npos) << r.error().message();
        }
    }
    EXPECT_FALSE(MinisignSignature::from_base64("not base64 at all").ok());
    EXPECT_FALSE(MinisignPublicKey::from_config("####").ok());
}

TEST(Minisign, MalformedFilesFail) {
    auto key = MinisignTestKey::generate();
    auto l = lines(key.sign(kRelease));
    EXPECT_FALSE(MinisignSignature::from_file_text(l[0] + "\n" + l[1] + "\n").ok());  // no trusted comment
    auto no_prefix = l;
    no_prefix[2] = "comment: x";
    EXPECT_FALSE(MinisignSignature::from_file_text(join(no_prefix)).ok());
    // A public key of only ten decoded bytes is refused.
    EXPECT_FALSE(MinisignPublicKey::from_file_text("untrusted comment: x\n" + test::base64("Ed12345678") + "\n").ok());
    auto unknown = MinisignSignature::from_file_text(key.sign(kRelease));
    ASSERT_TRUE(unknown.ok());
    // An unknown algorithm is caught at verify, since parsing the same file succeeded above.
    unknown->algorithm = {'X', 'Y'};
    auto pk = MinisignPublicKey::from_file_text(key.public_key_file());
    ASSERT_TRUE(pk.ok());
    EXPECT_FALSE(verify(*pk, *unknown, kRelease).ok());
}

TEST(Minisign, AcceptsCarriageReturnLineEnds) {
    auto key = MinisignTestKey::generate();
    std::string crlf;
    // Every line gets "\r\n", the last one included.
    for (const auto& line : lines(key.sign(kRelease))) crlf += line + "\r\n";
    EXPECT_TRUE(check(key, crlf).ok());
}

TEST(Base64, StrictStandardDecoding) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    // Padding is required, unused trailing bits must be zero ("Zh==" and "Zm9=" fail), padding may
    // appear only at the end, and whitespace or the URL-safe '-' are refused; an empty input
    // decodes to an empty string.
    const Case cases[] = {
        {"", std::string()},       {"Zg==", std::string("f")}, {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")}, {"Zm9vYg==", std::string("foob")}, {"Zg", std::nullopt},
        {"Zh==", std::nullopt},    {"Zm9=", std::nullopt},      {"Z===", std::nullopt},
        {"Zg==Zg==", std::nullopt}, {"Zm9v\n", std::nullopt},   {"Zm-v", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tolvan::platform::updater
