// The program's item in the session's keyring (service = the application
// identifier, account "zuno-id"), read and cleared the way the program does.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tolvan::e2e {

// The tokens stored for the program, or nullopt when none.
std::optional<std::string> stored_tokens();
// Stores tokens for a user who signed in earlier: an unsigned access token
// whose payload holds `claims`, a refresh token, valid for an hour.
// Returns the access token.
std::string store_signed_in_tokens(const nlohmann::json& claims);
// Removes any item left by an earlier run, so a test home starts signed out.
void clear_stored_tokens();

}  // namespace tolvan::e2e
