/*
 * Handles the device-code sign-in: reading and writing the service's start reply, the start
 * request and the polling loop. sign_in_device_start posts the client id and scope, accepts only a
 * 2xx reply and returns the parsed start as a record. The page later hands that start to
 * poll_device_code. It sleeps, checks the deadline and polls the token endpoint until tokens
 * arrive, the service reports a final error or the code expires. The helpers keep second counts
 * and deadlines from overflowing.
 */
#include "auth/device_sign_in.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "auth/token_request.h"
#include "state/token_store.h"
#include "util/http_status.h"

namespace tolvan::auth {

namespace {

using util::json::Record;
using util::json::Value;

// These are seconds used when the start reply omits interval or expires_in; each slow_down adds
// kSlowDownStep to the interval.
constexpr std::uint64_t kDefaultInterval = 5;
constexpr std::uint64_t kDefaultLifetime = 600;
constexpr std::uint64_t kSlowDownStep = 5;

// Only a JSON string passes; a number or null is a type error.
Result<std::string> read_text(const Value& v) {
    if (!v.is_string()) return util::json::invalid_type(v, "a string");
    return v.get<std::string>();
}

// Null gives an absent value, the same as a key that never appears.
Result<std::optional<std::string>> read_optional_text(const Value& v) {
    if (v.is_null()) return std::optional<std::string>();
    auto text = read_text(v);
    if (!text) return text.error();
    return std::optional<std::string>(std::move(*text));
}

// Accepts a non-negative integer whether the JSON library stored it as unsigned or signed. For
// example, 5 passes, -1 gives "invalid value: ..., expected u64", and 5.5 or "5" is a type error.
Result<std::optional<std::uint64_t>> read_optional_u64(const Value& v) {
    if (v.is_null()) return std::optional<std::uint64_t>();
    if (v.is_number_unsigned()) return std::optional<std::uint64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer()) {
        if (v.get<std::int64_t>() >= 0) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
        return Error("invalid value: " + util::json::unexpected_text(v) + ", expected u64");
    }
    return util::json::invalid_type(v, "u64");
}

// A count of seconds as a sleep, held at a century: a wait that long never
// ends in practice, and a longer one would overflow the clock's arithmetic.
util::Clock::Duration sleep_for_seconds(std::uint64_t seconds) {
    // 100 * 366 * 86,400 = 3,162,240,000 seconds, which fits easily in int64_t.
    constexpr std::uint64_t kLongest = 100ULL * 366 * 24 * 3600;
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

std::int64_t add_unsigned_saturating(std::int64_t base, std::uint64_t add) {
    // An addend above INT64_MAX cannot be cast to int64_t, so the result saturates here. Any other
    // addend goes through saturating_add.
    if (add > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return saturating_add(base, static_cast<std::int64_t>(add));
}

std::uint64_t add_u64_saturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    // If the sum overflows, the result sticks at the maximum. For example, UINT64_MAX plus 5 stays
    // UINT64_MAX instead of wrapping to 4.
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

Result<DeviceStart> device_start_from_json(const Value& value) {
    if (!value.is_object()) return util::json::invalid_type(value, "struct DeviceStart");
    DeviceStart start;
    bool has_device_code = false;
    bool has_user_code = false;
    bool has_uri = false;
    // Keys are read in the object's order and unknown keys are skipped. A known key with a wrong
    // type fails the read at once, before the required-field checks run.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key == "device_code" || key == "user_code" || key == "verification_uri") {
            auto text = read_text(*it);
            if (!text) return text.error();
            if (key == "device_code") {
                start.device_code = std::move(*text);
                has_device_code = true;
            } else if (key == "user_code") {
                start.user_code = std::move(*text);
                has_user_code = true;
            } else {
                start.verification_uri = std::move(*text);
                has_uri = true;
            }
        } else if (key == "verification_uri_complete") {
            auto text = read_optional_text(*it);
            if (!text) return text.error();
            start.verification_uri_complete = std::move(*text);
        } else if (key == "interval" || key == "expires_in") {
            auto number = read_optional_u64(*it);
            if (!number) return number.error();
            (key == "interval" ? start.interval : start.expires_in) = *number;
        }
    }
    // These checks run after the loop and in this order, so only the first missing field is
    // reported.
    if (!has_device_code) return Error("missing field `device_code`");
    if (!has_user_code) return Error("missing field `user_code`");
    if (!has_uri) return Error("missing field `verification_uri`");
    return start;
}

Record device_start_to_record(const DeviceStart& start) {
    // Absent numbers are written as null, which device_start_from_json reads back as absent.
    auto number = [](const std::optional<std::uint64_t>& n) { return n ? Record(*n) : Record(nullptr); };
    Record out = Record::object();
    out["device_code"] = start.device_code;
    out["user_code"] = start.user_code;
    out["verification_uri"] = start.verification_uri;
    out["verification_uri_complete"] = util::json::optional_text(start.verification_uri_complete);
    out["interval"] = number(start.interval);
    out["expires_in"] = number(start.expires_in);
    return out;
}

util::Task<Result<Record>> sign_in_device_start(state::AppState& app, util::Runtime& rt) {
    netlog::HttpRequest request;
    request.method = "POST";
    request.url = app.config.identity_base_url + "/api/oauth/device_authorization";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = util::form_urlencode({{"client_id", std::string(kClientId)}, {"scope", "openid profile email"}});
    // Only a 2xx reply's body is read.
    request.on_headers = [](long status) { return status >= 200 && status <= 299; };

    // The send blocks, so it runs on the blocking pool.
    auto response = co_await rt.blocking([&] { return app.net_log.client->send(request); });
    if (!response) co_return response.error();
    // For example, status 400 gives "device authorization failed: 400 " followed by the reason
    // phrase.
    if (response->status < 200 || response->status > 299) {
        co_return Error("device authorization failed: " + std::to_string(response->status) + " " +
                        std::string(util::http_reason_phrase(response->status)));
    }
    auto body = util::json::parse_value(response->body);
    // A body that is not JSON and a JSON body that is not a valid start get the same text; the
    // reader's own reason is dropped.
    if (!body) co_return Error("error decoding response body");
    auto start = device_start_from_json(*body);
    if (!start) co_return Error("error decoding response body");
    co_return device_start_to_record(*start);
}

util::Task<Result<void>> poll_device_code(state::AppState& app, util::Runtime& rt, DeviceStart start) {
    // The interval later changes only on slow_down, and the deadline is fixed here. For example,
    // now = 1,000,000 and expires_in = 600 give a deadline of 1,000,600.
    std::uint64_t interval = start.interval.value_or(kDefaultInterval);
    const std::int64_t deadline = add_unsigned_saturating(unix_now(rt.clock()), start.expires_in.value_or(kDefaultLifetime));
    const util::FormPairs fields = {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                    {"device_code", start.device_code},
                                    {"client_id", std::string(kClientId)}};
    for (;;) {
        // The loop also sleeps before the first poll, so the first request goes out one interval
        // after the start.
        co_await rt.sleep(sleep_for_seconds(interval));
        // The deadline is checked after the sleep, so a sleep that crosses it ends the loop
        // without another poll.
        if (unix_now(rt.clock()) > deadline) co_return Error("the code expired; start again");

        auto reply = co_await rt.blocking([&] {
            return token_request(*app.net_log.client, app.config.identity_base_url, fields,
                                 [&rt] { return unix_now(rt.clock()); });
        });
        if (!reply) co_return reply.error();
        // On success the tokens are stored, and the storing result becomes the command's result.
        if (reply->ok()) co_return co_await state::store_tokens(app, rt, std::move(*reply->tokens));

        const std::string& text = reply->error.text;
        // "authorization_pending" keeps the interval and "slow_down" lengthens it; any other error
        // text ends the loop with that text.
        if (text == "authorization_pending") continue;
        if (text == "slow_down") {
            interval = add_u64_saturating(interval, kSlowDownStep);
            continue;
        }
        co_return Error(text);
    }
}

}  // namespace tolvan::auth
