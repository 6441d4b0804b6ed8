// The set-up step: run once by the shell on the GTK thread, after it built the
// window "main" and before the first page command is answered.
#pragma once

#include <memory>

#include "platform/secrets/store.h"
#include "platform/shell/app.h"
#include "state/build_config.h"
#include "util/error.h"

namespace tolvan::lib {

// Resolves the data folder, builds the shared state (AppState) and registers
// it, repairs the meetings the last run left unfinished, builds the tray with
// its menu, and starts the meeting-due reminder loop on the program's runtime
// (the app must outlive it). Fails when no home folder can be determined or
// the tray cannot be built; a shell context without a window icon stops the
// program with "icon".
Result<void> setup(platform::shell::App& app);

// The same with the build settings and keyring item given (tests).
Result<void> setup_with(platform::shell::App& app, const state::BuildConfig& config,
                        std::unique_ptr<platform::secrets::Store> token_store);

}  // namespace tolvan::lib
