// The one error of a request to the maker's services or the model repository:
// a transport failure, a refusal by the privacy guard, or a reply whose status
// is not a success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "util/error.h"

namespace tolvan::netlog {

class ApiError {
public:
    enum class Kind { Http, PrivacyGuard, Status };

    // No status arrived: connection, TLS, time-out, redirects, or a reply
    // whose body broke off. Holds the HTTP client's error.
    static ApiError http(Error transport);
    // The guard refused to let audio leave the computer; holds the URL whole.
    static ApiError privacy_guard(std::string url);
    // The reply's status was not 2xx; body is the reply's "error" member as
    // compact JSON ("null" when there is none).
    static ApiError status(std::uint16_t status, std::string body);

    Kind kind() const { return kind_; }
    // Http: the transport error.
    const Error& transport() const { return transport_; }
    // PrivacyGuard: the refused URL.
    const std::string& url() const { return text_; }
    // Status: the reply's status and the "error" member's text.
    std::uint16_t status_code() const { return status_; }
    const std::string& body() const { return text_; }

    // The display text the page is shown:
    //   Http          the client's own text for the error
    //   PrivacyGuard  "private mode: audio may not leave this computer (<url>)"
    //   Status        "<status>: <body>"
    std::string to_string() const;
    // The variant name and its contents, for diagnostics:
    //   Http(<text>), PrivacyGuard(<url>), Status { status: N, body: <body> }
    std::string debug_string() const;
    // What caused it: the transport error for Http, none otherwise.
    std::optional<Error> source() const;

    bool operator==(const ApiError&) const = default;

private:
    ApiError() = default;

    Kind kind_ = Kind::Http;
    Error transport_;
    std::string text_;
    std::uint16_t status_ = 0;
};

// The display text; the error is used up.
std::string api_error_to_string(ApiError error);

// A value or an ApiError.
template <typename T>
using ApiResult = Result<T, ApiError>;

}  // namespace tolvan::netlog
