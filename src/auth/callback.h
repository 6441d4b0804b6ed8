// What the browser brings back to the loopback callback, and what the browser
// is answered: reading the callback's query, the three small pages, and the
// decision one request makes for a sign-in attempt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/url.h"

namespace tolvan::auth {

inline constexpr std::string_view kSignedInMessage =
    "You're signed in. You can close this tab and go back to Tolvan Meet.";
inline constexpr std::string_view kCancelledMessage = "Sign-in was cancelled. You can close this tab.";
inline constexpr std::string_view kMismatchMessage = "That sign-in link did not match. Try again from the app.";

// The first value of `key` in the URL's query, keys and values decoded as
// application/x-www-form-urlencoded ("+" a space, "%XX" a byte, invalid UTF-8
// replaced); keys compare exactly. A piece without "=" has the empty value.
std::optional<std::string> query_param(const util::Url& url, std::string_view key);

// A reply to the browser.
struct CallbackReply {
    int status = 200;
    std::string content_type;  // "" for none
    std::string body;
};

// Status 200, "text/html; charset=utf-8", and the message in a small page.
CallbackReply callback_page(std::string_view message);

// What one request to the loopback server means for the attempt.
struct CallbackStep {
    enum class Answer {
        Page,      // callback_page(message)
        NotFound,  // status 404, empty body
        Drop,      // left unanswered: the server replies an empty 500
    };
    enum class Outcome {
        Wait,     // not for this attempt: keep waiting
        Code,     // the authorization code arrived (in `value`)
        Failure,  // the attempt ends with the error text in `value`
    };
    Answer answer = Answer::Drop;
    std::string message;  // for Answer::Page
    Outcome outcome = Outcome::Wait;
    std::string value;
    // The request was a callback for another attempt (or a forgery).
    bool state_mismatch = false;
};

// Decides one request from its target as received (path and query). Only a
// request to "/callback" whose "state" matches the expected one, byte for
// byte, can end the attempt: a page or program that guesses the port cannot
// cancel a sign-in or put text into it.
CallbackStep decide_callback(std::string_view target, std::string_view expected_state);

}  // namespace tolvan::auth
