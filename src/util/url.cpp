/*
 * Turns URL text into a Url through libcurl's URL handle, and reads form-encoded query strings.
 * parse_url hands the whole text to curl_url_set, then copies each part out with get_part,
 * lower-casing the scheme and host and dropping a port equal to the scheme's default.
 * parse_form_urlencoded splits on "&" and "=" itself and passes each name and value through
 * form_decode.
 */
#include "util/url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "util/text.h"

namespace tolvan::util {
namespace {

// Deleters for unique_ptr, so the URL handle and each string libcurl returns are released on every
// return path.
struct CurlUrlFree {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlStringFree {
    void operator()(char* s) const { curl_free(s); }
};

// None when libcurl reports the part absent or fails; the text is copied into a std::string before
// owned frees libcurl's buffer.
std::optional<std::string> get_part(CURLU* h, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(h, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringFree> owned(raw);
    return std::string(raw);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" as a space and "%XX" as a byte; a "%" not followed by two hex digits
// stays as it is.
std::string form_decode(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // A "%" is decoded only when two hex digits follow it: a trailing "%4" is kept as its two
        // characters.
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // The decoded bytes need not be UTF-8; each ill-formed sequence becomes U+FFFD.
    return sanitize_utf8(bytes);
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
    // libcurl reads a C string: an embedded NUL would silently cut the URL.
    if (text.find('\0') != std::string_view::npos) {
        return Error(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    }
    std::unique_ptr<CURLU, CurlUrlFree> h(curl_url());
    if (!h) return Error(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    const std::string input(text);
    // Any scheme is accepted, and blanks and non-ASCII bytes in the path and
    // query are percent-encoded rather than refused, as a browser would.
    const CURLUcode rc =
        curl_url_set(h.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
    if (rc != CURLUE_OK) return Error(curl_url_strerror(rc));

    Url url;
    url.scheme = to_lower(get_part(h.get(), CURLUPART_SCHEME).value_or(""));
    url.host = to_lower(get_part(h.get(), CURLUPART_HOST).value_or(""));
    if (auto port_text = get_part(h.get(), CURLUPART_PORT)) {
        unsigned value = 0;
        const char* end = port_text->data() + port_text->size();
        const auto [ptr, ec] = std::from_chars(port_text->data(), end, value);
        // The whole port text must be a number no greater than 65535; anything else is a bad port.
        if (ec != std::errc() || ptr != end || value > 65535) {
            return Error(curl_url_strerror(CURLUE_BAD_PORT_NUMBER));
        }
        const auto port = static_cast<std::uint16_t>(value);
        if (default_port(url.scheme) != port) url.port = port;
    }
    url.path = get_part(h.get(), CURLUPART_PATH).value_or("");
    url.query = get_part(h.get(), CURLUPART_QUERY);
    url.fragment = get_part(h.get(), CURLUPART_FRAGMENT);
    return url;
}

FormPairs parse_form_urlencoded(std::string_view query) {
    FormPairs pairs;
    std::size_t start = 0;
    // Using <= lets the piece after the last "&" be read. An empty query yields no pairs, and
    // "a=1&&b" gives (a, 1) and then (b, empty).
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view piece = query.substr(start, amp - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                pairs.emplace_back(form_decode(piece), std::string());
            } else {
                pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
            }
        }
        start = amp + 1;
    }
    return pairs;
}

}  // namespace tolvan::util
