/*
 * Reads one request target that reached the loopback server and builds the HTML answer for it.
 * decide_callback prefixes a fixed origin to the target, then checks path, state, error and code
 * in that order. A request with the wrong state therefore never reaches the error or code checks.
 * query_param does the lookups, and same_state compares states without stopping at the first
 * difference.
 */
#include "auth/callback.h"

#include <openssl/crypto.h>

namespace tolvan::auth {

namespace {

// Compares in time independent of where the texts differ.
bool same_state(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp needs equal lengths, so the size test comes first; a length difference returns
    // false at once.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> query_param(const util::Url& url, std::string_view key) {
    if (!url.query) return std::nullopt;
    for (auto& [name, value] : util::parse_form_urlencoded(*url.query)) {
        // The first pair with that name wins. For example, "state=a&state=b" gives "a".
        if (name == key) return std::move(value);
    }
    return std::nullopt;
}

// Wraps the message in a fixed page. decide_callback only supplies its three constant messages.
CallbackReply callback_page(std::string_view message) {
    CallbackReply reply;
    reply.status = 200;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = "<html><body style=\"font-family:-apple-system,sans-serif;padding:40px\"><h2>Tolvan Meet</h2><p>";
    reply.body += message;
    reply.body += "</p></body></html>";
    return reply;
}

CallbackStep decide_callback(std::string_view target, std::string_view expected_state) {
    CallbackStep step;
    // The target is only a path and query, so an origin is prefixed to make it parse. For example,
    // "/callback?state=x&code=y" gives the path "/callback".
    auto url = util::parse_url("http://127.0.0.1" + std::string(target));
    if (!url) {
        // Nothing in it can be checked against the attempt: not decisive.
        step.answer = CallbackStep::Answer::Drop;
        return step;
    }
    if (url->path != "/callback") {
        step.answer = CallbackStep::Answer::NotFound;
        return step;
    }
    const auto state = query_param(*url, "state");
    // A missing state counts as a mismatch. The browser gets a page, but the outcome stays Wait,
    // so the attempt keeps waiting.
    if (!state || !same_state(*state, expected_state)) {
        step.answer = CallbackStep::Answer::Page;
        step.message = std::string(kMismatchMessage);
        step.state_mismatch = true;
        return step;
    }
    // An error is honoured only after the state matched. Its text ends the attempt behind a fixed
    // prefix.
    if (auto error = query_param(*url, "error")) {
        step.answer = CallbackStep::Answer::Page;
        step.message = std::string(kCancelledMessage);
        step.outcome = CallbackStep::Outcome::Failure;
        step.value = "Zuno-ID: " + *error;
        return step;
    }
    auto code = query_param(*url, "code");
    // Drop together with Failure: the browser gets no page, and the attempt ends.
    if (!code) {
        step.answer = CallbackStep::Answer::Drop;
        step.outcome = CallbackStep::Outcome::Failure;
        step.value = "no code in redirect";
        return step;
    }
    step.answer = CallbackStep::Answer::Page;
    step.message = std::string(kSignedInMessage);
    step.outcome = CallbackStep::Outcome::Code;
    step.value = std::move(*code);
    return step;
}

}  // namespace tolvan::auth
