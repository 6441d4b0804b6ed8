#include "util/uuid.h"

#include <uuid/uuid.h>

namespace tolvan::util {
namespace {

bool is_hex(char c, bool lower_only) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lower_only && c >= 'A' && c <= 'F');
}

bool is_hyphenated(std::string_view text, bool lower_only) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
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

std::string new_uuid_v4() {
    // libuuid draws the 16 bytes from getrandom() and sets the version and
    // variant bits.
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

bool is_canonical_uuid(std::string_view text) { return is_hyphenated(text, true); }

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
