// Release versions: semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) in
// their precedence order. The updater only ever moves to a higher one.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::platform::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
    std::string build;             // build metadata; no part of the order

    // Strict: three numbers without leading zeros, identifiers of [0-9A-Za-z-]
    // that are not empty (numeric ones without leading zeros). Anything else,
    // a leading "v" or white space included, gives none.
    static std::optional<Version> parse(std::string_view text);

    std::string to_string() const;

    // Precedence: numbers first; a pre-release sorts below its release; pre-release
    // identifiers compare one by one, numeric ones as numbers and below
    // alphanumeric ones, a shorter list below a longer one it begins. Build
    // metadata is ignored, so 1.0.0+a and 1.0.0+b are equal here.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// True when `candidate` is strictly higher than `current`: never a downgrade,
// never the same version again.
bool is_newer(const Version& candidate, const Version& current);

}  // namespace tolvan::platform::updater
