// The program's entry: configures the desktop shell and runs its event loop.
#pragma once

namespace tolvan::lib {

// Runs on the process's first thread and does not return: the program ends
// from inside the event loop. `argv` is read only for "--automation", with
// which WebKitWebDriver starts a test build.
[[noreturn]] void start_shell(int argc, char** argv);

}  // namespace tolvan::lib
