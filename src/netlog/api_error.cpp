/*
 * Builds the three kinds of ApiError through static factories, each setting only the fields its
 * kind uses, and renders any of them either as display text or as a quoted diagnostic form. The
 * Http kind keeps the transport Error, which source() also hands back. PrivacyGuard and Status
 * share one text field, which holds the refused URL or the reply body.
 */
#include "netlog/api_error.h"

namespace tolvan::netlog {

namespace {

// A text in double quotes, with quotes, backslashes and line breaks escaped.
std::string debug_quoted(const std::string& text) {
    // Only these five characters are escaped; other control bytes pass through as they are. For
    // example, the text a"b followed by a line break comes out as "a\"b\n", eight characters
    // counting the outer quotes.
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

ApiError ApiError::http(Error transport) {
    ApiError e;
    e.kind_ = Kind::Http;
    e.transport_ = std::move(transport);
    return e;
}

ApiError ApiError::privacy_guard(std::string url) {
    ApiError e;
    e.kind_ = Kind::PrivacyGuard;
    e.text_ = std::move(url);
    return e;
}

ApiError ApiError::status(std::uint16_t status, std::string body) {
    ApiError e;
    e.kind_ = Kind::Status;
    e.status_ = status;
    e.text_ = std::move(body);
    return e;
}

std::string ApiError::to_string() const {
    switch (kind_) {
        case Kind::Http:
            return transport_.full_text();
        case Kind::PrivacyGuard:
            return "private mode: audio may not leave this computer (" + text_ + ")";
        case Kind::Status:
            return std::to_string(status_) + ": " + text_;
    }
    // Reached only when kind_ holds a value outside the enum's three names; it then gives an empty
    // string.
    return {};
}

std::string ApiError::debug_string() const {
    switch (kind_) {
        case Kind::Http:
            return "Http(" + debug_quoted(transport_.full_text()) + ")";
        case Kind::PrivacyGuard:
            return "PrivacyGuard(" + debug_quoted(text_) + ")";
        case Kind::Status:
            return "Status { status: " + std::to_string(status_) + ", body: " + debug_quoted(text_) + " }";
    }
    return {};
}

std::optional<Error> ApiError::source() const {
    if (kind_ == Kind::Http) return transport_;
    return std::nullopt;
}

// Takes the error by value so a caller can move it in; the text is the same as to_string() gives.
std::string api_error_to_string(ApiError error) { return error.to_string(); }

}  // namespace tolvan::netlog
