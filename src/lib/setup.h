// The set-up step: run once by the shell on the GTK thread, after it built the
// window "main" and before the first page command is answered.
#pragma once

#include "platform/shell/app.h"
#include "util/error.h"

namespace tolvan::lib {

// Resolves the data folder, builds and registers the shared state, builds
// the tray with its menu. Fails when no home folder can be determined or the
// tray cannot be built; a shell context without a window icon stops the
// program with "icon".
Result<void> setup(platform::shell::App& app);

}  // namespace tolvan::lib
