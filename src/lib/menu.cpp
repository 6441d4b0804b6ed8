/*
 * Defines the tray and answers its menu; tray_spec routes every choice to handle_menu_event, which
 * matches the id against the ones tray_menu_items declares.
 */
#include "lib/menu.h"

#include "commands/recording.h"
#include "state/app_state.h"

namespace tolvan::lib {

using platform::shell::App;

std::vector<platform::shell::TrayMenuItem> tray_menu_items() {
    return {
        {"open", "Open Tolvan Meet", true},
        {"record", "Record a call\u2026", true},
        {"stop", "Stop recording", true},
        {"quit", "Quit", true},
    };
}

platform::shell::TraySpec tray_spec(const platform::shell::Image& icon) {
    platform::shell::TraySpec spec;
    spec.id = "tolvan";
    spec.icon = icon;
    spec.icon_as_template = true;
    spec.tooltip = "Tolvan Meet";
    spec.menu = tray_menu_items();
    spec.on_menu_event = handle_menu_event;
    return spec;
}

void show_main_window(App& app) {
    auto window = app.get_window("main");
    // Without a "main" window nothing is shown, but callers still go on.
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

// Ids are compared exactly; "stop" runs stop_recording synchronously here, and only when AppState
// is registered.
void handle_menu_event(App& app, const std::string& id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "record") {
        // The window is brought forward before "tray-record" goes out, so the page that gets the
        // event is already visible.
        show_main_window(app);
        (void)app.emit("tray-record", nullptr);
    } else if (id == "stop") {
        // The reply (the meeting's id, or "Not recording.") is for a page; the
        // menu shows nothing.
        if (auto state = app.state<state::AppState>()) (void)commands::stop_recording(*state, app);
    } else if (id == "quit") {
        // Ends the program with status zero.
        app.exit(0);
    }
}

}  // namespace tolvan::lib
