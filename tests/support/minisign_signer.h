// minisign keys and signatures made in a test with OpenSSL, in the file
// formats minisign writes: a fresh Ed25519 key with a random key id, its
// public-key file, and signature files of the prehashed ("ED") or legacy
// ("Ed") algorithm.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvan::test {

class MinisignTestKey {
public:
    static MinisignTestKey generate();

    // "untrusted comment: minisign public key <ID>\n<base64>\n".
    std::string public_key_file() const;
    // The base64 of public_key_file(): what the updater is configured with.
    std::string public_key_config() const;

    // A signature file of `data`. Prehashed (Ed25519 over BLAKE2b-512) unless
    // `legacy`, which signs the bytes themselves.
    std::string sign(std::string_view data, std::string_view trusted_comment = "timestamp:1700000000\tfile:release",
                     bool legacy = false) const;
    // The base64 of sign(...): what a release manifest carries.
    std::string sign_base64(std::string_view data,
                            std::string_view trusted_comment = "timestamp:1700000000\tfile:release") const;

    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> secret{};
    std::array<std::uint8_t, 32> public_key{};
};

// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace tolvan::test
