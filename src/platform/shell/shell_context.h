// The context the desktop shell is built from: the configuration record (the
// product, its windows, the security settings, the plugins' settings), the
// embedded page, the default window icon and the package information. All of
// it is compiled into the program; nothing is read from a file at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/authority.h"
#include "platform/shell/page_assets.h"

namespace tolvan::platform::shell {

// One window the shell knows from its configuration. Many options belong to
// other desktop systems (macOS, Windows); they are kept as data so the record
// stays whole, and the ones GTK can act on are applied when the window is built.
struct WindowConfig {
    std::string label;
    std::string url;  // relative to the embedded page ("index.html") or an absolute address
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;

    bool create = true;
    bool drag_drop_enabled = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;

    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool no_redirection_bitmap = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool disable_input_accessory_view = false;
    bool limit_navigations_to_app_bound_domains = false;

    std::optional<std::string> theme;             // none: follow the system
    std::optional<std::string> background_color;
    std::optional<bool> devtools;                 // none: off in a shipped build
    std::optional<std::string> user_agent;
    std::optional<bool> background_throttling;
    std::string title_bar_style = "visible";      // the standard title bar
    std::string scroll_bar_style = "default";
};

struct SecurityConfig {
    std::string csp;                     // the policy, as one text
    std::optional<std::string> dev_csp;  // none: no separate policy for development
    bool modify_script_src = true;       // the shell may add hash sources and nonces
    bool modify_style_src = true;
    bool freeze_prototype = false;
    std::string pattern = "brownfield";
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    std::vector<std::string> capabilities;  // none listed in the configuration
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};

struct BuildSettings {
    std::string dev_url;        // the development server (only a development build loads it)
    std::string frontend_dist;  // the build output that becomes the embedded page
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    bool with_global_page_api = false;  // the shell puts no library of its own into pages
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();  // plugin name -> settings

    // The window of that label, or nullptr.
    const WindowConfig* window(const std::string& label) const;
};

// Raw 8-bit RGBA pixels, rows from the top, referenced in place (never copied).
struct Image {
    const std::uint8_t* rgba = nullptr;
    int width = 0;
    int height = 0;
    std::size_t size() const { return static_cast<std::size_t>(width) * height * 4; }
};

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;

    // Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nullopt when the text is not one.
    static std::optional<SemVer> parse(const std::string& text);
    bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct ShellContext {
    ShellConfig config;
    PageAssetTable assets;
    std::optional<Image> default_window_icon;
    std::optional<Image> app_icon;   // none
    std::optional<Image> tray_icon;  // none: the program gives the tray its icon itself
    PackageInfo package_info;
    std::string pattern = "brownfield";
    // The permission structures: the command authority with the permission
    // catalogue it carries and its store of turned scope entries.
    std::shared_ptr<const CommandAuthority> authority;
};

}  // namespace tolvan::platform::shell
