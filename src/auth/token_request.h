// The token request to the identity service, shared by both sign-in flows and
// the refresh: a form POST to "<identity base>/api/oauth/token" straight on the
// program's HTTP client. It passes no privacy guard, writes no log line and
// carries no Authorization header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "netlog/http_client.h"
#include "state/tokens.h"
#include "util/clock.h"
#include "util/encoding.h"

namespace tolvan::auth {

inline constexpr std::string_view kClientId = "tolvan-meet";

// Why a token request gave no tokens. `text` is what the user is shown:
//   Transport      the HTTP client's own text (also for a reply cut off)
//   Status         the reply's text member "error", else "token_error"
//   NoAccessToken  "no access_token" (a 2xx reply without a text access_token)
struct TokenError {
    enum class Kind { Transport, Status, NoAccessToken };
    Kind kind = Kind::Transport;
    std::uint16_t status = 0;  // the reply's status, 0 for Transport
    std::string text;

    // The identity service turned the grant down (400 or 401).
    bool refused() const { return kind == Kind::Status && (status == 400 || status == 401); }
};

struct TokenReply {
    std::optional<state::Tokens> tokens;
    TokenError error;  // when tokens is none

    bool ok() const { return tokens.has_value(); }
};

// Sends the form fields in order, encoded as application/x-www-form-urlencoded.
// On a 2xx reply: access_token must be a text; refresh_token is kept when it is
// one; expires_at is unix_now() after the reply plus expires_in when that is an
// integer within 64 signed bits, else plus 3600 (saturating, never wrapping).
TokenReply token_request(const netlog::HttpClient& client, std::string_view identity_base_url,
                         const util::FormPairs& fields, const std::function<std::int64_t()>& unix_now);

// Whole Unix seconds of the clock's wall time (rounded down).
std::int64_t unix_now(const util::Clock& clock);

// a + b, held at the ends of the 64-bit range instead of wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

}  // namespace tolvan::auth
