// The program's entry: configures and runs the desktop shell.
#pragma once

namespace tolvan::lib {

// Runs the application; returns the process's exit status.
int start_shell(int argc, char** argv);

}  // namespace tolvan::lib
