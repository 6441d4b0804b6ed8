// Random UUIDs and the checks of UUID texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tolvan::util {

// A new random (version 4) UUID as lower-case hyphenated text,
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", from 16 bytes of the secure random
// generator. Fails when the generator cannot deliver them.
Result<std::string> new_uuid_v4();

// The version 4 UUID text of 16 random bytes: the version and variant bits
// set, the other 122 bits taken as given.
std::string uuid_v4_text(std::span<const std::uint8_t, 16> random);

// Exactly 8-4-4-4-12 lower-case hexadecimal digits, the form new_uuid_v4 writes.
bool is_canonical_uuid(std::string_view text);

// Any of the usual UUID texts, hexadecimal digits of either case: hyphenated
// (8-4-4-4-12), 32 digits without hyphens, hyphenated in braces, or hyphenated
// after the prefix "urn:uuid:" (its letters of either case).
bool is_uuid_text(std::string_view text);

}  // namespace tolvan::util
