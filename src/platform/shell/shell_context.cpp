/*
 * Looks up configured windows by label and parses semantic-version text into its three numbers and
 * its dot-separated pre-release and build labels.
 */
#include "platform/shell/shell_context.h"

#include <charconv>

namespace tolvan::platform::shell {

// A linear search; when two windows share a label, the first one listed is returned.
const WindowConfig* ShellConfig::window(const std::string& label) const {
    for (const auto& w : windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

namespace {

// A numeric part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Each dot-separated part must be non-empty and hold only ASCII letters, digits and hyphens, so
// "rc.1" passes while "rc..1" and "rc." fail.
bool identifiers_ok(std::string_view s) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemVer> SemVer::parse(const std::string& text) {
    std::string_view s(text);
    SemVer v;
    // The build is split off first, so a hyphen inside it stays there: "1.2.3-rc.1+b-5" gives
    // build "b-5", then pre "rc.1", then the core "1.2.3".
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        v.build = std::string(s.substr(plus + 1));
        if (!identifiers_ok(v.build)) return std::nullopt;
        s = s.substr(0, plus);
    }
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(s.substr(dash + 1));
        if (!identifiers_ok(v.pre)) return std::nullopt;
        s = s.substr(0, dash);
    }
    auto d1 = s.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    auto d2 = s.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    auto major = number(s.substr(0, d1));
    auto minor = number(s.substr(d1 + 1, d2 - d1 - 1));
    auto patch = number(s.substr(d2 + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace tolvan::platform::shell
