// The one-time secrets of a browser sign-in: the PKCE code verifier with its
// S256 challenge (RFC 7636), and the state that ties the callback to this
// attempt. None of them is stored, logged or shown.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace tolvan::auth {

// 32 random bytes as base64url without padding: 43 characters.
Result<std::string> make_code_verifier();
// base64url(SHA-256(verifier)) without padding: 43 characters.
std::string code_challenge(std::string_view verifier);
// 16 random bytes as base64url without padding: 22 characters.
Result<std::string> make_state();

}  // namespace tolvan::auth
