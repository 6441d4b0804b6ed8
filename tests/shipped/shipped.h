// What the tests of the shipped program stand on: the program that
// scripts/build-program built (the one scripts/run starts), a fresh user to
// start it for, and a few looks at processes and windows from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvan::test {

std::filesystem::path source_dir();

// A command's exit status (nullopt: still running at the bound, then killed)
// and everything it wrote to its standard output and error.
struct CommandResult {
    std::optional<int> status;
    std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds bound,
                          const std::map<std::string, std::string>& env = {});

// The program as the build script reports it; empty (with the reason in
// `problem`) when the script does not answer.
std::filesystem::path shipped_program(std::string* problem = nullptr);

// The build folder (the one holding CMakeCache.txt) above `program`.
std::optional<std::filesystem::path> build_dir_of(const std::filesystem::path& program);

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent);

// The instance and class names of a window's WM_CLASS on $DISPLAY.
std::optional<std::pair<std::string, std::string>> wm_class(unsigned long window);

inline const std::string kIdentifier = "com.tolvan.meet";

// A user with a fresh home for the program: empty data, config and cache.
class FreshUser {
public:
    FreshUser();
    std::filesystem::path data_dir(const std::string& identifier = kIdentifier) const {
        return home_ / "data" / identifier;
    }
    std::map<std::string, std::string> env() const;
    // Starts `program` (the shipped one by default) with `extra` added to the
    // user's environment; its output goes to <tag>.out and <tag>.err.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> argv = {},
                                        std::map<std::string, std::string> extra = {},
                                        const std::string& tag = "first");
    std::string err(const std::string& tag = "first") const;
    const TempDir& home() const { return home_; }

private:
    TempDir home_;
};

}  // namespace tolvan::test
