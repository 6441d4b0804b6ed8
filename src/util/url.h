// URL parsing (on libcurl's URL API) and query-string reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/encoding.h"
#include "util/error.h"

namespace tolvan::util {

struct Url {
    std::string scheme;  // lower case
    // Lower case, without user and port; an IPv6 address in brackets ("[::1]").
    // Empty when the URL has none (file:///tmp/x).
    std::string host;
    // Only when given and not the scheme's default (http 80, https 443, ...).
    std::optional<std::uint16_t> port;
    // Dot segments resolved, percent-escapes kept; "/" at least for a URL with
    // a host. Never holds the query or the fragment.
    std::string path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"
};

// Parses an absolute URL of the form scheme://[user@]host[:port]/path?query#fragment.
// A text without a scheme, with a bad host or port, or without "//" after the
// scheme (mailto:, tel:) does not parse; the error names the parser's reason.
Result<Url> parse_url(std::string_view text);

// The application/x-www-form-urlencoded parser of the WHATWG URL standard:
// pieces between "&" (empty ones skipped), split at the first "=" (a piece
// without one has the empty value), "+" read as a space, "%XX" as a byte, and
// invalid UTF-8 replaced by U+FFFD. Pairs come back in their order.
FormPairs parse_form_urlencoded(std::string_view query);

}  // namespace tolvan::util
