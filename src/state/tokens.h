// The user's sign-in with the identity service, and its one keyring item.
// No tokens means signed out. A token never appears in an error text or on
// standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secrets/store.h"
#include "util/error.h"

namespace tolvan::state {

struct Tokens {
    std::string access_token;                  // the bearer token; its payload gives the identity
    std::optional<std::string> refresh_token;  // absent when the identity service sent none
    int64_t expires_at = 0;                    // when the access token expires, Unix seconds

    bool operator==(const Tokens&) const = default;
};

// The compact JSON form kept in the keyring, members in this order:
// {"access_token":"…","refresh_token":null|"…","expires_at":N}
std::string tokens_json(const Tokens& tokens);

// Reads the JSON form. `access_token` must be text and `expires_at` an integer
// that fits 64 signed bits; `refresh_token` may be missing or null, any other
// non-text makes the record unreadable. Other members are allowed and ignored.
// The error says what was wrong without quoting the input.
Result<Tokens> parse_tokens(std::string_view text);

// The keyring item of the tokens: service = the application identifier,
// account "zuno-id", on the desktop's Secret Service.
std::unique_ptr<platform::secrets::Store> token_keychain_entry(const std::string& app_identifier);

// The stored tokens, or none (signed out) when the item is missing, the keyring
// cannot be read or locked, or the text is not the JSON form. The item is never
// changed here.
std::optional<Tokens> read_token_entry(platform::secrets::Store& store);

// Writes the JSON form as the item, replacing it. The error is the keyring's own.
Result<void> write_token_entry(platform::secrets::Store& store, const Tokens& tokens);

// Removes the item; every error, no item included, is ignored.
void delete_token_entry(platform::secrets::Store& store);

}  // namespace tolvan::state
