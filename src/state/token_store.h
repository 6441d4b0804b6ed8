// The sign-in tokens held in AppState and kept in the keyring: handing out an
// access token (refreshed shortly before it expires), storing new tokens after
// a sign-in, the signed-in identity, and signing out. Everything here takes
// the tokens' asynchronous lock; the network and the keyring are reached on
// the blocking pool while it is held, so callers that need a token during a
// refresh wait and then find the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/app_state.h"
#include "state/identity.h"
#include "state/tokens.h"
#include "util/error.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tolvan::state {

// A stored access token with more than 60 s left, else a refreshed one.
// Errors: "not signed in"; "session expired; sign in again" (no refresh token,
// tokens kept); "session expired (<reason>); sign in again" when the identity
// service refuses the refresh token (400 or 401: tokens cleared in memory and
// keyring); the request's own text when it could not be answered (transport,
// 5xx, 408, 429 and other replies: tokens kept); the keyring's text when the
// refreshed tokens cannot be written (they are kept in memory).
util::Task<Result<std::string>> valid_access_token(AppState& app, util::Runtime& rt);

// Writes the tokens to the keyring, then replaces them in memory; a keyring
// error is returned and memory left unchanged.
util::Task<Result<void>> store_tokens(AppState& app, util::Runtime& rt, Tokens tokens);

// The identity in the stored access token, or none (signed out, or a token
// without a usable payload).
util::Task<std::optional<Identity>> current_identity(AppState& app);

// Command sign_out: removes the keyring item (errors ignored) and the tokens in
// memory; replies null. Nothing is sent to the identity service.
util::Task<Result<util::json::Record>> sign_out(AppState& app, util::Runtime& rt);

}  // namespace tolvan::state
