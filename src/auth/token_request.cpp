/*
 * Sends the form POST for tokens and turns the reply into either tokens or one of three errors,
 * checked in turn: no reply at all, a status outside 200–299, then a 2xx body without a text
 * access_token. The expiry is taken from the injected clock function only after the reply has
 * arrived.
 */
#include "auth/token_request.h"

#include <chrono>
#include <limits>

#include "util/json.h"

namespace tolvan::auth {

// floor rounds toward negative infinity, so a wall time half a second before the epoch gives -1,
// not 0.
std::int64_t unix_now(const util::Clock& clock) {
    return std::chrono::floor<std::chrono::seconds>(clock.system_now()).time_since_epoch().count();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // The overflow flag is set only when the true sum leaves the int64 range, and the sign of b
    // tells which end: a positive b can only overflow upward, so max + 1 gives max and min + (-1)
    // gives min.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

TokenReply token_request(const netlog::HttpClient& client, std::string_view identity_base_url,
                         const util::FormPairs& fields, const std::function<std::int64_t()>& unix_now) {
    netlog::HttpRequest request;
    request.method = "POST";
    request.url = std::string(identity_base_url) + "/api/oauth/token";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = util::form_urlencode(fields);

    TokenReply reply;
    auto response = client.send(request);
    if (!response) {
        reply.error = {TokenError::Kind::Transport, 0, response.error().full_text()};
        return reply;
    }
    // A body that is not JSON counts as null.
    util::json::Value body = nullptr;
    if (auto parsed = util::json::parse_value(response->body)) body = std::move(*parsed);
    const bool is_object = body.is_object();
    const auto status = static_cast<std::uint16_t>(response->status);

    // Any status outside 2xx wins over the body's content; for example, 400 with
    // {"error":"invalid_grant"} gives the text invalid_grant, and refused() is true.
    if (response->status < 200 || response->status > 299) {
        std::string code = "token_error";
        if (is_object) {
            auto it = body.find("error");
            if (it != body.end() && it->is_string()) code = it->get<std::string>();
        }
        reply.error = {TokenError::Kind::Status, status, std::move(code)};
        return reply;
    }

    // When the body is no object, end() serves as the not-found marker, so the check below fails
    // without calling find on a non-object.
    auto access = is_object ? body.find("access_token") : body.end();
    if (!is_object || access == body.end() || !access->is_string()) {
        reply.error = {TokenError::Kind::NoAccessToken, status, "no access_token"};
        return reply;
    }
    state::Tokens tokens;
    tokens.access_token = access->get<std::string>();
    if (auto refresh = body.find("refresh_token"); refresh != body.end() && refresh->is_string()) {
        tokens.refresh_token = refresh->get<std::string>();
    }
    // 3600 seconds applies when expires_in is absent, not an integer (for example 3600.5 or
    // "3600"), or unsigned above the int64 maximum.
    std::int64_t lifetime = 3600;
    if (auto expires = body.find("expires_in"); expires != body.end()) {
        // A signed integer is taken as it is, negative ones included; an unsigned one is taken
        // only when it fits in int64.
        if (expires->is_number_integer() && !expires->is_number_unsigned()) {
            lifetime = expires->get<std::int64_t>();
        } else if (expires->is_number_unsigned() &&
                   expires->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            lifetime = static_cast<std::int64_t>(expires->get<std::uint64_t>());
        }
    }
    // A huge lifetime such as the int64 maximum, added to now, stays at the maximum instead of
    // wrapping to a time in the past.
    tokens.expires_at = saturating_add(unix_now(), lifetime);
    reply.tokens = std::move(tokens);
    return reply;
}

}  // namespace tolvan::auth
