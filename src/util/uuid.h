// Random UUIDs and the checks of UUID texts.
#pragma once

#include <string>
#include <string_view>

namespace tolvan::util {

// A new random (version 4) UUID as lower-case hyphenated text,
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_uuid_v4();

// Exactly 8-4-4-4-12 lower-case hexadecimal digits, the form new_uuid_v4 writes.
bool is_canonical_uuid(std::string_view text);

// Any of the usual UUID texts, hexadecimal digits of either case: hyphenated
// (8-4-4-4-12), 32 digits without hyphens, hyphenated in braces, or hyphenated
// after the prefix "urn:uuid:" (its letters of either case).
bool is_uuid_text(std::string_view text);

}  // namespace tolvan::util
