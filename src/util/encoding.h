// Byte encodings: base64url and base64, and the
// application/x-www-form-urlencoded serializer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvan::util {

// Ordered (name, value) pairs of a form or a query.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// base64url (RFC 4648 section 5) without "=" padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Strict base64url: only A-Z a-z 0-9 "-" "_", no "=", a length that is not
// 1 more than a multiple of 4, and zero bits past the last whole byte.
// Anything else gives none.
std::optional<std::string> base64url_decode(std::string_view text);

// Standard base64 (RFC 4648 section 4) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// One name or value in the application/x-www-form-urlencoded byte rules of the
// WHATWG URL standard: ASCII letters, digits and "*-._" stay, a space becomes
// "+", every other byte "%XX" with upper-case hex digits.
std::string form_urlencode_component(std::string_view text);

// The pairs in order as "name=value", joined by "&".
std::string form_urlencode(const FormPairs& pairs);

}  // namespace tolvan::util
