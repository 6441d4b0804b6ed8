/*
 * Builds version 4 UUID text from random bytes and recognises the usual UUID spellings.
 * uuid_v4_text fixes the version and variant bits and cuts the hex digits into 8-4-4-4-12 groups,
 * and new_uuid_v4 feeds it bytes from random_bytes. Every check except the 32-digit one ends in
 * is_hyphenated, and each allows either letter case except the canonical form.
 */
#include "util/uuid.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "util/hash.h"

namespace tolvan::util {
namespace {

bool is_hex(char c, bool lower_only) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lower_only && c >= 'A' && c <= 'F');
}

bool is_hyphenated(std::string_view text, bool lower_only) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Hyphens at offsets 8, 13, 18 and 23 split the 36 characters into groups of 8-4-4-4-12.
        const bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_slot ? text[i] != '-' : !is_hex(text[i], lower_only)) return false;
    }
    return true;
}

bool iequals_prefix(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string uuid_v4_text(std::span<const std::uint8_t, 16> random) {
    std::array<std::uint8_t, 16> b;
    std::copy(random.begin(), random.end(), b.begin());
    // Keeping the low nibble and setting 0x40 makes the thirteenth hex digit 4.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so the seventeenth hex digit is 8, 9, a or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string hex = to_hex(b);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20, 12);
}

Result<std::string> new_uuid_v4() {
    // OpenSSL's generator, which fails rather than hand out weak bytes when
    // the system cannot seed it.
    Result<std::string> bytes = random_bytes(16);
    if (!bytes) return Error("cannot make a new id").caused_by(bytes.error());
    std::array<std::uint8_t, 16> random;
    std::copy(bytes->begin(), bytes->end(), random.begin());
    return uuid_v4_text(random);
}

bool is_canonical_uuid(std::string_view text) { return is_hyphenated(text, true); }

// The length picks the one form to check: 32 for digits without hyphens, 38 for braces, 45 for the
// urn prefix, and otherwise 36 hyphenated.
bool is_uuid_text(std::string_view text) {
    if (text.size() == 32) {
        for (const char c : text) {
            if (!is_hex(c, false)) return false;
        }
        return true;
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return is_hyphenated(text.substr(1, 36), false);
    }
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() == kUrn.size() + 36 && iequals_prefix(text, kUrn)) {
        return is_hyphenated(text.substr(kUrn.size()), false);
    }
    return is_hyphenated(text, false);
}

}  // namespace tolvan::util
