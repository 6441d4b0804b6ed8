/*
 * Converts sign-in tokens to and from a compact JSON text and keeps that text in one keyring item
 * through a secrets store. parse_tokens checks each member and reports what is wrong without
 * quoting the secret input. read_token_entry turns every read or parse failure into none, and
 * deleting ignores the store's answer.
 */
#include "state/tokens.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/secrets/libsecret_store.h"
#include "util/json.h"

namespace tolvan::state {

namespace {

// Passed to the store as the item's account, together with the application identifier.
constexpr const char* kAccount = "zuno-id";
constexpr const char* kLabel = "Tolvan Meet sign-in";

}  // namespace

std::string tokens_json(const Tokens& tokens) {
    // An ordered JSON object keeps insertion order, so the text always reads access_token,
    // refresh_token, expires_at.
    nlohmann::ordered_json j;
    j["access_token"] = tokens.access_token;
    if (tokens.refresh_token) {
        j["refresh_token"] = *tokens.refresh_token;
    } else {
        // An explicit null keeps the refresh_token key present; parse_tokens reads a null the same
        // way as a missing key.
        j["refresh_token"] = nullptr;
    }
    j["expires_at"] = tokens.expires_at;
    // Tokens come from JSON replies and are valid UTF-8; should one not be,
    // the bad bytes become U+FFFD rather than an exception.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Tokens> parse_tokens(std::string_view text) {
    // No exceptions: the library's parse messages quote the input, which
    // here is a secret.
    auto parsed = util::json::parse_value_lenient(text);
    if (!parsed) return Error("tokens are not JSON");
    const nlohmann::json& j = *parsed;
    if (!j.is_object()) return Error("tokens are not a JSON object");

    Tokens t;
    const auto access = j.find("access_token");
    if (access == j.end() || !access->is_string()) return Error("tokens lack a text access_token");
    t.access_token = access->get<std::string>();

    const auto refresh = j.find("refresh_token");
    // Both a missing key and a null mean no refresh token; any other non-text value makes the
    // whole record unreadable.
    if (refresh != j.end() && !refresh->is_null()) {
        if (!refresh->is_string()) return Error("tokens have a refresh_token that is not text");
        t.refresh_token = refresh->get<std::string>();
    }

    const auto expires = j.find("expires_at");
    if (expires == j.end()) return Error("tokens lack expires_at");
    // The unsigned branch is checked first, as the library keeps non-negative integers as
    // unsigned. A value above the int64 maximum is refused, and a float such as 1.5 falls to the
    // last branch.
    if (expires->is_number_unsigned()) {
        const auto v = expires->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return Error("tokens have an expires_at beyond 64 bits");
        t.expires_at = static_cast<int64_t>(v);
    } else if (expires->is_number_integer()) {
        t.expires_at = expires->get<int64_t>();
    } else {
        return Error("tokens have an expires_at that is not an integer");
    }
    return t;
}

std::unique_ptr<platform::secrets::Store> token_keychain_entry(const std::string& app_identifier) {
    return std::make_unique<platform::secrets::LibsecretStore>(app_identifier, kAccount, kLabel);
}

std::optional<Tokens> read_token_entry(platform::secrets::Store& store) {
    auto text = store.read();
    // A store error and a missing item both count as signed out.
    if (!text.ok() || !text->has_value()) return std::nullopt;
    auto tokens = parse_tokens(**text);
    // An unreadable record also counts as signed out, and the item is left as it is.
    if (!tokens.ok()) return std::nullopt;
    return std::move(tokens).value();
}

Result<void> write_token_entry(platform::secrets::Store& store, const Tokens& tokens) {
    return store.write(tokens_json(tokens));
}

// The store's result is dropped, so a missing item or a locked keyring does not stop signing out.
void delete_token_entry(platform::secrets::Store& store) {
    // Signing out goes on whatever the keyring answers.
    (void)store.remove();
}

}  // namespace tolvan::state
