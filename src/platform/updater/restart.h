// The process restart. The program that restarts is the installed one, whose
// path is recorded once at start: after an update has been renamed over it,
// /proc/self/exe still names the old, now deleted, file, so it is never asked
// again. Every descriptor of the running process is closed by the exec, the
// single-instance lock among them, so the new image does not find its own
// lock taken.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.h"

namespace tolvan::platform::updater {

struct InstalledProgram {
    std::filesystem::path path;     // the file the updater replaces and the restart starts
    std::vector<std::string> args;  // the arguments the program was started with, argv[0] first

    // Call once at start, before any update: `configured_path` when it is not
    // empty (a build setting), else the running executable read from
    // /proc/self/exe.
    static Result<InstalledProgram> record(const std::string& configured_path, int argc, char** argv);
};

// Marks every descriptor above standard error close-on-exec.
void close_descriptors_on_exec();

// Replaces this process with the installed program, with the same arguments
// and environment. Returns only when that fails.
Error restart(const InstalledProgram& program);

}  // namespace tolvan::platform::updater
