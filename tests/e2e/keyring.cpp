/*
 * Reads, writes and removes the program's keyring item through the same libsecret store the
 * program uses, built afresh for each call from the build's application identifier and account
 * "zuno-id". Seeding a signed-in user writes the tokens JSON the program stores; the results of
 * writing and removing are discarded.
 */
#include "e2e/keyring.h"

#include "platform/secrets/libsecret_store.h"
#include "state/build_config.h"
#include "state/tokens.h"
#include "util/encoding.h"

#include <chrono>

namespace tolvan::e2e {

namespace {

platform::secrets::LibsecretStore store() {
    return platform::secrets::LibsecretStore(state::BuildConfig::from_build().app_identifier, "zuno-id",
                                             "Tolvan Meet (end-to-end test)");
}

}  // namespace

std::optional<std::string> stored_tokens() {
    auto r = store().read();
    if (!r) return std::nullopt;
    return *r;
}

std::string store_signed_in_tokens(const nlohmann::json& claims) {
    // The access token is header, claims and a fixed third part joined by dots, each of the first
    // two base64url-encoded, with alg "none", so its claims can be read without a signature check.
    const std::string access = util::base64url_encode(std::string(R"({"alg":"none","typ":"JWT"})")) + "." +
                               util::base64url_encode(claims.dump()) + ".e2e";
    state::Tokens tokens;
    tokens.access_token = access;
    tokens.refresh_token = "e2e-refresh";
    // Expiry is in seconds since the epoch, one hour ahead: at now = 1000 it is 4600.
    tokens.expires_at = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        3600;
    (void)store().write(state::tokens_json(tokens));
    return access;
}

void clear_stored_tokens() { (void)store().remove(); }

}  // namespace tolvan::e2e
