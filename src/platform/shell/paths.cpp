/*
 * Resolves the application's data and runtime folders from XDG variables, falling back to folders
 * under the home directory. Each resolver checks its variables in a fixed order and consults the
 * home folder, from HOME or else the user database, only when none of them is usable.
 */
#include "platform/shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tolvan::platform::shell {

namespace {

std::filesystem::path absolute_env(const char* name) {
    const char* v = std::getenv(name);
    // Unset, empty and relative values all come back as an empty path, which callers treat as
    // absent.
    if (v == nullptr || *v == '\0') return {};
    std::filesystem::path p(v);
    return p.is_absolute() ? p : std::filesystem::path{};
}

Result<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME"); !home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it reports no limit; a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // The database entry is used only when the look-up succeeds and its home folder is absolute.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return Error("unknown path: no home folder could be determined");
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(const std::string& identifier) {
    if (auto base = absolute_env("XDG_DATA_HOME"); !base.empty()) return base / identifier;
    auto home = home_dir();
    if (!home) return home.error();
    return *home / ".local" / "share" / identifier;
}

Result<std::filesystem::path> resolve_app_runtime_dir(const std::string& identifier) {
    if (auto base = absolute_env("XDG_RUNTIME_DIR"); !base.empty()) return base / identifier;
    if (auto base = absolute_env("XDG_CACHE_HOME"); !base.empty()) return base / identifier;
    auto home = home_dir();
    if (!home) return home.error();
    return *home / ".cache" / identifier;
}

}  // namespace tolvan::platform::shell
