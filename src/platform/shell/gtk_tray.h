// The tray icon on libayatana-appindicator (a StatusNotifierItem with its
// menu exported over D-Bus). Without a tray host on the desktop it stays
// silent. GTK thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/app.h"

namespace tolvan::platform::shell {

class GtkTray {
public:
    // Builds the icon and its menu. The icon's pixels are written to a PNG in
    // `icon_dir` (the indicator takes icons by file). `on_item` gets the id
    // of each chosen menu item.
    static Result<std::unique_ptr<GtkTray>> build(const TraySpec& spec, const std::filesystem::path& icon_dir,
                                                  std::function<void(const std::string&)> on_item);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

private:
    GtkTray() = default;
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace tolvan::platform::shell
