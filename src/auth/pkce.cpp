/*
 * Makes the one-time sign-in secrets from system randomness. The verifier and the state are random
 * bytes in base64url, and the challenge is the SHA-256 hash of the verifier, encoded the same way.
 */
#include "auth/pkce.h"

#include "util/encoding.h"
#include "util/hash.h"

namespace tolvan::auth {

namespace {

// If random bytes cannot be had, that error is returned and nothing is encoded.
Result<std::string> random_base64url(std::size_t bytes) {
    auto random = util::random_bytes(bytes);
    if (!random) return random.error();
    return util::base64url_encode(*random);
}

}  // namespace

Result<std::string> make_code_verifier() { return random_base64url(32); }

std::string code_challenge(std::string_view verifier) {
    const util::Sha256Digest digest = util::sha256(verifier);
    return util::base64url_encode(std::span<const std::uint8_t>(digest));
}

Result<std::string> make_state() { return random_base64url(16); }

}  // namespace tolvan::auth
