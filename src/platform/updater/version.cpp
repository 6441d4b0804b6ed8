/*
 * Parses semantic version text into a Version, prints it back and orders two versions by
 * precedence, so the updater can tell whether a release is higher than the running one. parse
 * peels the text from the right: build metadata after the first '+', then pre-release identifiers
 * after the first '-', then exactly three dot-separated numbers. The helpers check each piece, and
 * any piece that fails makes the whole parse give none.
 */
#include "platform/updater/version.h"

#include <charconv>

namespace tolvan::platform::updater {

namespace {

// An empty string is not all digits, so empty numeric parts and identifiers are rejected here.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
    // Leading zeros ("01") are refused but a lone "0" is kept; from_chars reports a value above
    // 2^64-1 as an error, so an overflowing number gives none rather than wrapping.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Empty pieces are kept: "1..2" gives three parts with an empty middle one and "" gives one empty
// part, which the callers reject, so doubled or trailing dots fail the parse.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    Version v;
    std::string_view core = text;
    // Build metadata is cut off first so that a '-' inside it, as in "1.0.0+x-y", is not taken as
    // the start of a pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        std::string_view build = core.substr(plus + 1);
        for (auto id : split(build, '.')) {
            if (!identifier_chars(id)) return std::nullopt;
        }
        v.build = std::string(build);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        for (auto id : split(core.substr(dash + 1), '.')) {
            if (!identifier_chars(id)) return std::nullopt;
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre.emplace_back(id);
        }
        core = core.substr(0, dash);
    }
    auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    auto major = number(parts[0]);
    auto minor = number(parts[1]);
    auto patch = number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string Version::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
    if (!build.empty()) s += "+" + build;
    return s;
}

std::strong_ordering Version::operator<=>(const Version& o) const {
    if (auto c = major <=> o.major; c != 0) return c;
    if (auto c = minor <=> o.minor; c != 0) return c;
    if (auto c = patch <=> o.patch; c != 0) return c;
    // A release ranks above its pre-releases: for 1.0.0 against 1.0.0-rc.1 this is true <=> false,
    // greater; two empty lists give equal.
    if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
    for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
        const std::string& a = pre[i];
        const std::string& b = o.pre[i];
        bool an = all_digits(a);
        bool bn = all_digits(b);
        if (an && bn) {
            // Compare as numbers of any length: the longer is larger, else by text.
            if (auto c = a.size() <=> b.size(); c != 0) return c;
            if (auto c = a.compare(b) <=> 0; c != 0) return c;
        } else if (an != bn) {
            // A numeric identifier sorts below an alphanumeric one, so 1.0.0-1 < 1.0.0-alpha.
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a.compare(b) <=> 0; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal here, so the longer list is higher: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return pre.size() <=> o.pre.size();
}

bool is_newer(const Version& candidate, const Version& current) { return candidate > current; }

}  // namespace tolvan::platform::updater
