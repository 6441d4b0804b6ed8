// The tray icon's menu and its handler, and bringing the main window forward.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/app.h"

namespace tolvan::lib {

// "open" "Open Tolvan Meet", "record" "Record a call…", "stop" "Stop
// recording", "quit" "Quit": all enabled, no shortcuts, in this order.
std::vector<platform::shell::TrayMenuItem> tray_menu_items();

// The tray: id "tolvan", the given icon drawn as a template, tooltip
// "Tolvan Meet", the menu above, choices going to handle_menu_event.
platform::shell::TraySpec tray_spec(const platform::shell::Image& icon);

// Answers a menu choice by its item id; an unknown id does nothing.
void handle_menu_event(platform::shell::App& app, const std::string& id);

// Shows, unminimizes and focuses the window "main", in this order, each step's
// failure ignored; nothing when there is no such window.
void show_main_window(platform::shell::App& app);

}  // namespace tolvan::lib
