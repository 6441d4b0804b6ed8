#include "lib/setup.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "commands/dispatcher.h"
#include "lib/menu.h"
#include "lib/recovery.h"
#include "lib/reminders.h"
#include "lib/stop.h"
#include "state/app_state.h"
#include "state/tokens.h"
#include "util/runtime.h"

namespace tolvan::lib {

Result<void> setup(platform::shell::App& app) {
    auto config = state::BuildConfig::from_build();
    auto store = state::token_keychain_entry(config.app_identifier);
    return setup_with(app, config, std::move(store));
}

Result<void> setup_with(platform::shell::App& app, const state::BuildConfig& config,
                        std::unique_ptr<platform::secrets::Store> token_store) {
    // The data folder is only resolved here; AppState makes it.
    auto data_dir = app.app_data_dir();
    if (!data_dir) return data_dir.error();

    // The shared state, registered before any page command is answered.
    std::shared_ptr<state::AppState> built = state::AppState::create(*data_dir, config, std::move(token_store));
    app.manage<state::AppState>(std::move(built));
    // The page's own commands, which read that state.
    app.set_command_handler(commands::command_handler(util::Runtime::process()));

    // Meetings the last run left unfinished: those cut off while recording
    // are marked failed, those cut off in the pipeline are processed again
    // (their runs start at once and go on while set-up continues).
    if (auto registered = app.state<state::AppState>()) recover_interrupted_meetings(*registered, app);

    // The tray with its menu; the shell keeps it for the program's life.
    auto icon = app.default_window_icon();
    if (!icon) stop("icon");
    if (auto r = app.build_tray(tray_spec(*icon)); !r) return r.error();

    // The meeting-due reminders, for the program's life; set-up neither waits
    // for the loop nor keeps its handle.
    const util::Clock::Duration interval =
        config.reminder_interval_ms ? util::Clock::Duration(std::chrono::milliseconds(*config.reminder_interval_ms))
                                    : util::Clock::Duration(kReminderInterval);
    spawn_reminder_loop(app, util::Runtime::process(), interval);

#ifdef TOLVAN_TEST_BUILD
    // Test builds only: a job that never ends, so a test can see that quitting
    // does not wait for the blocking pool.
    if (const char* v = std::getenv("TOLVAN_TEST_BLOCKING_JOB"); v != nullptr && std::string(v) == "1") {
        util::Runtime::process().spawn_blocking([] {
            while (true) ::pause();
        });
    }
#endif
    return ok();
}

}  // namespace tolvan::lib
