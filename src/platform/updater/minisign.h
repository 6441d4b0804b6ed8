// minisign signatures, verified with OpenSSL: Ed25519 over the BLAKE2b-512
// digest of the file (the prehashed "ED" algorithm), and a second Ed25519
// signature over that signature followed by the trusted comment, so the
// comment cannot be edited either. The legacy algorithm ("Ed", the file
// signed whole) is refused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tolvan::platform::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Blake2b512Digest = std::array<std::uint8_t, 64>;

// A public key: "Ed", an eight-byte key id and the 32-byte Ed25519 key.
struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};

    // From the text of a public-key file: an "untrusted comment:" line, then
    // the base64 line of the key.
    static Result<MinisignPublicKey> from_file_text(std::string_view text);
    // From the base64 of a whole public-key file (the updater's configured key).
    static Result<MinisignPublicKey> from_config(std::string_view base64_of_file);
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};  // "ED" (prehashed) or "Ed" (legacy)
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};

    // From the text of a signature file: "untrusted comment:" line, base64 of
    // algorithm + key id + signature, "trusted comment:" line, base64 of the
    // global signature.
    static Result<MinisignSignature> from_file_text(std::string_view text);
    // From the base64 of a whole signature file (as a release manifest carries it).
    static Result<MinisignSignature> from_base64(std::string_view base64_of_file);
};

// BLAKE2b-512 fed piece by piece (a download as it arrives).
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    Blake2b512Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Verifies a signature of a file whose BLAKE2b-512 digest is given.
Result<void> verify_prehashed(const MinisignPublicKey& key, const MinisignSignature& sig,
                              const Blake2b512Digest& file_digest);
// The same for bytes in memory.
Result<void> verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);

// Strict standard base64 (with "=" padding); none for anything else.
std::optional<std::string> base64_decode(std::string_view text);

// A key id as minisign prints it: 16 upper-case hex digits, little-endian.
std::string key_id_text(const KeyId& id);

}  // namespace tolvan::platform::updater
