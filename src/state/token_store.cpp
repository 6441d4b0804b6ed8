#include "state/token_store.h"

#include "auth/token_request.h"

namespace tolvan::state {

namespace {

constexpr std::int64_t kRefreshMargin = 60;

std::int64_t seconds_left(std::int64_t expires_at, std::int64_t now) {
    std::int64_t left = 0;
    if (__builtin_sub_overflow(expires_at, now, &left)) {
        return expires_at > now ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return left;
}

// The keyring calls, made on the blocking pool. A state built without a
// keyring item has nowhere to keep tokens.
Result<void> write_entry(AppState& app, const Tokens& tokens) {
    if (!app.token_store) return Error("no keyring to keep the sign-in in");
    return write_token_entry(*app.token_store, tokens);
}

void delete_entry(AppState& app) {
    if (app.token_store) delete_token_entry(*app.token_store);
}

}  // namespace

util::Task<Result<std::string>> valid_access_token(AppState& app, util::Runtime& rt) {
    auto guard = co_await app.tokens_lock.lock();
    if (!app.tokens) co_return Error("not signed in");
    if (seconds_left(app.tokens->expires_at, auth::unix_now(rt.clock())) > kRefreshMargin) {
        co_return app.tokens->access_token;
    }
    if (!app.tokens->refresh_token) co_return Error("session expired; sign in again");

    const std::string sent_refresh = *app.tokens->refresh_token;
    const util::FormPairs fields = {{"grant_type", "refresh_token"},
                                    {"refresh_token", sent_refresh},
                                    {"client_id", std::string(auth::kClientId)}};
    auto reply = co_await rt.blocking([&] {
        return auth::token_request(*app.net_log.client, app.config.identity_base_url, fields,
                                   [&rt] { return auth::unix_now(rt.clock()); });
    });
    if (!reply) co_return reply.error();
    if (!reply->ok()) {
        const auth::TokenError& error = reply->error;
        // Only a refusal of the refresh token ends the session; an outage, an
        // overloaded service or a reply that cannot be used leaves it as it is.
        if (!error.refused()) co_return Error(error.text);
        app.tokens.reset();
        (void)co_await rt.blocking([&] { delete_entry(app); });
        co_return Error("session expired (" + error.text + "); sign in again");
    }

    Tokens fresh = std::move(*reply->tokens);
    if (!fresh.refresh_token) fresh.refresh_token = sent_refresh;
    auto written = co_await rt.blocking([&] { return write_entry(app, fresh); });
    // The refresh token may have been used up by this refresh: the new tokens
    // stay in memory even when the keyring cannot take them.
    app.tokens = fresh;
    if (!written) co_return written.error();
    co_return fresh.access_token;
}

util::Task<Result<void>> store_tokens(AppState& app, util::Runtime& rt, Tokens tokens) {
    // Held across the keyring write, so that of two sign-ins ending together
    // the keyring and memory keep the same one.
    auto guard = co_await app.tokens_lock.lock();
    auto written = co_await rt.blocking([&] { return write_entry(app, tokens); });
    if (!written) co_return written.error();
    app.tokens = std::move(tokens);
    co_return ok();
}

util::Task<std::optional<Identity>> current_identity(AppState& app) {
    std::string access;
    {
        auto guard = co_await app.tokens_lock.lock();
        if (!app.tokens) co_return std::nullopt;
        access = app.tokens->access_token;
    }
    co_return identity_from_access_token(access);
}

util::Task<Result<util::json::Record>> sign_out(AppState& app, util::Runtime& rt) {
    auto guard = co_await app.tokens_lock.lock();
    (void)co_await rt.blocking([&] { delete_entry(app); });
    app.tokens.reset();
    co_return util::json::Record(nullptr);
}

}  // namespace tolvan::state
