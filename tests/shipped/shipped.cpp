/*
 * Helpers that let tests look at the built program from outside. run_command runs a command with a
 * time bound and gathers its combined output; shipped_program uses it to ask the build script
 * where the program is, and build_dir_of walks up from there to the build folder. children_of
 * reads /proc to find child processes, and wm_class reads a window's class through Xlib. FreshUser
 * gives each test a temporary home with its own XDG folders and starts programs in it, each tag
 * writing its own output files.
 */
#include "shipped/shipped.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <fstream>
#include <sstream>

namespace tolvan::test {

// TOLVAN_SOURCE_DIR is fixed when the tests are compiled.
std::filesystem::path source_dir() { return TOLVAN_SOURCE_DIR; }

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds bound,
                          const std::map<std::string, std::string>& env) {
    TempDir dir;
    CommandResult r;
    {
        // Standard output and error share one file, so their text interleaves in the order it was
        // written.
        ChildProcess child({argv, env, {}, dir / "out", dir / "out"});
        r.status = child.wait(bound);
        // An empty status means the bound ran out; the child is then killed with SIGKILL.
        if (!r.status) child.kill(SIGKILL);
    }
    r.output = read_file(dir / "out");
    return r;
}

std::filesystem::path shipped_program(std::string* problem) {
    auto where = run_command({(source_dir() / "scripts" / "build-program").string(), "--where"},
                             std::chrono::seconds(10));
    std::string path = where.output;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (where.status != 0 || path.empty() || path.find('\n') != std::string::npos) {
        if (problem) *problem = "scripts/build-program --where answered: " + where.output;
        return {};
    }
    if (!std::filesystem::exists(path)) {
        if (problem) *problem = path + " is not there: build it with scripts/build-program (scripts/test does)";
        return {};
    }
    return path;
}

std::optional<std::filesystem::path> build_dir_of(const std::filesystem::path& program) {
    // The walk starts at the program's own folder and stops below the root: for
    // /b/build/bin/tolvan it checks /b/build/bin, /b/build and /b, but never /.
    for (auto dir = program.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "CMakeCache.txt")) return dir;
    }
    return std::nullopt;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        // After the last ')', the fields are the state and then the parent's pid. The stol cannot
        // fail here, since the name is all digits.
        if (rest >> state >> ppid && ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> wm_class(unsigned long window) {
    // Each call opens and closes its own connection to $DISPLAY.
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return std::nullopt;
    std::optional<std::pair<std::string, std::string>> out;
    XClassHint hint{};
    // XGetClassHint returns 0 on failure, which leaves out empty. Each name it returns is freed
    // with XFree.
    if (XGetClassHint(d, window, &hint) != 0) {
        out.emplace(hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    XCloseDisplay(d);
    return out;
}

FreshUser::FreshUser() = default;

std::map<std::string, std::string> FreshUser::env() const {
    std::map<std::string, std::string> env = {
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_CACHE_HOME", (home_ / "cache").string()},
        {"MESA_SHADER_CACHE_DISABLE", "true"},
    };
    // The GStreamer registry is shared across the session when TOLVAN_TEST_ENV_DIR is set;
    // otherwise it is left to the default.
    if (const char* session = std::getenv("TOLVAN_TEST_ENV_DIR")) {
        env["GST_REGISTRY"] = (std::filesystem::path(session) / "gst-registry.bin").string();
    }
    return env;
}

std::unique_ptr<ChildProcess> FreshUser::start(std::vector<std::string> argv, std::map<std::string, std::string> extra,
                                               const std::string& tag) {
    if (argv.empty()) argv.push_back(shipped_program().string());
    auto env = this->env();
    // Entries in `extra` replace the user's values for the same keys.
    for (auto& [k, v] : extra) env[k] = v;
    return std::make_unique<ChildProcess>(
        ChildProcess::Options{std::move(argv), env, {}, home_ / (tag + ".out"), home_ / (tag + ".err")});
}

std::string FreshUser::err(const std::string& tag) const {
    // A tag that has no .err file yet gives an empty string.
    return std::filesystem::exists(home_ / (tag + ".err")) ? read_file(home_ / (tag + ".err")) : "";
}

}  // namespace tolvan::test
