/*
 * Makes minisign key material and signature files with OpenSSL's Ed25519 and BLAKE2b-512. generate
 * draws a random secret seed and key id, then derives the public key from that seed. The
 * public-key file and each signature base64-encode a two-letter algorithm tag, the key id bytes
 * and the key or signature. A signature file carries two Ed25519 signatures: one over the data or
 * its BLAKE2b-512 hash, and a global one over that first signature followed by the trusted
 * comment.
 */
#include "support/minisign_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "util/encoding.h"

namespace tolvan::test {

namespace {

// The 32-byte secret is used as the raw Ed25519 private key. The key and context are freed whether
// or not signing worked, and only after that is a failure thrown.
std::array<std::uint8_t, 64> ed25519_sign(const std::array<std::uint8_t, 32>& secret, std::string_view message) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::array<std::uint8_t, 64> sig{};
    size_t len = sig.size();
    bool ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok || len != 64) throw std::runtime_error("Ed25519 signing failed");
    return sig;
}

// Returns the 64 raw digest bytes, not hex text.
std::string blake2b512(std::string_view data) {
    std::string out(64, '\0');
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_blake2b512(), nullptr);
    return out;
}

std::string bytes(const auto& a) { return std::string(reinterpret_cast<const char*>(a.data()), a.size()); }

// Writes the key id bytes from last to first in uppercase hex, so bytes 01 02 … 08 read
// "0807060504030201".
std::string hex_id(const std::array<std::uint8_t, 8>& id) {
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    for (size_t i = id.size(); i-- > 0;) {
        s.push_back(hex[id[i] >> 4]);
        s.push_back(hex[id[i] & 0xf]);
    }
    return s;
}

}  // namespace

std::string base64(std::string_view b) { return util::base64_encode(b); }

MinisignTestKey MinisignTestKey::generate() {
    MinisignTestKey k;
    if (RAND_bytes(k.secret.data(), k.secret.size()) != 1 || RAND_bytes(k.key_id.data(), k.key_id.size()) != 1) {
        throw std::runtime_error("no random bytes");
    }
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, k.secret.data(), k.secret.size());
    size_t len = k.public_key.size();
    if (!key || EVP_PKEY_get_raw_public_key(key, k.public_key.data(), &len) != 1) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    EVP_PKEY_free(key);
    return k;
}

std::string MinisignTestKey::public_key_file() const {
    return "untrusted comment: minisign public key " + hex_id(key_id) + "\n" +
           base64("Ed" + bytes(key_id) + bytes(public_key)) + "\n";
}

std::string MinisignTestKey::public_key_config() const { return base64(public_key_file()); }

std::string MinisignTestKey::sign(std::string_view data, std::string_view trusted_comment, bool legacy) const {
    // The legacy form signs the data itself and is tagged "Ed"; otherwise the BLAKE2b-512 hash is
    // signed and tagged "ED".
    auto sig = ed25519_sign(secret, legacy ? std::string(data) : blake2b512(data));
    // The global signature covers the 64 signature bytes followed by the trusted comment, so the
    // comment cannot be changed without breaking it.
    auto global = ed25519_sign(secret, bytes(sig) + std::string(trusted_comment));
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(legacy ? "Ed" : "ED") + bytes(key_id) + bytes(sig)) + "\n" + "trusted comment: " +
           std::string(trusted_comment) + "\n" + base64(bytes(global)) + "\n";
}

std::string MinisignTestKey::sign_base64(std::string_view data, std::string_view trusted_comment) const {
    return base64(sign(data, trusted_comment));
}

}  // namespace tolvan::test
