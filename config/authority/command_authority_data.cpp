// The command authority of the application, resolved: every shell command
// that its capability lets the page of the window "main" call, and the link
// scope of the opener. It is what the capability gives against the permission
// catalogue (a test resolves it again and compares).
#include "platform/shell/authority_data.h"

#include <array>

namespace tolvan::platform::shell::data {

namespace {

using namespace std::string_view_literals;

// The window labels the capability applies to.
constexpr std::array kMainWindows{"main"sv};
// No webview labels are listed.
constexpr std::array<std::string_view, 0> kNoWebviews{};
// Permission identifiers granted to the windows above; adding or dropping one here needs kAllowed
// resolved again to match.
constexpr std::array kMainPermissions{
    "core:default"sv,
    "opener:default"sv,
    "notification:default"sv,
    "updater:default"sv,
    "process:allow-restart"sv,
};

// The only capability; kMain below points at it.
constexpr std::array kCapabilities{
    CapabilityData{"main-capability"sv, kMainWindows, kNoWebviews, true, kMainPermissions},
};

// A pointer into a constexpr array of static storage is itself a constant expression, so each
// resolved command can name its granting capability at compile time.
constexpr const CapabilityData* kMain = &kCapabilities[0];

// Every command the main capability allows, named "plugin:<plugin>|<command>", each pointing at
// kMain. Entries are in byte order of name, grouped by plugin; plugin:process holds only restart.
constexpr std::array kAllowed{
    ResolvedCommandData{"plugin:app|bundle_type"sv, kMain},
    ResolvedCommandData{"plugin:app|identifier"sv, kMain},
    ResolvedCommandData{"plugin:app|name"sv, kMain},
    ResolvedCommandData{"plugin:app|register_listener"sv, kMain},
    ResolvedCommandData{"plugin:app|remove_listener"sv, kMain},
    ResolvedCommandData{"plugin:app|supports_multiple_windows"sv, kMain},
    ResolvedCommandData{"plugin:app|toolkit_version"sv, kMain},
    ResolvedCommandData{"plugin:app|version"sv, kMain},
    ResolvedCommandData{"plugin:event|emit"sv, kMain},
    ResolvedCommandData{"plugin:event|emit_to"sv, kMain},
    ResolvedCommandData{"plugin:event|listen"sv, kMain},
    ResolvedCommandData{"plugin:event|unlisten"sv, kMain},
    ResolvedCommandData{"plugin:image|from_bytes"sv, kMain},
    ResolvedCommandData{"plugin:image|from_path"sv, kMain},
    ResolvedCommandData{"plugin:image|new"sv, kMain},
    ResolvedCommandData{"plugin:image|rgba"sv, kMain},
    ResolvedCommandData{"plugin:image|size"sv, kMain},
    ResolvedCommandData{"plugin:menu|append"sv, kMain},
    ResolvedCommandData{"plugin:menu|create_default"sv, kMain},
    ResolvedCommandData{"plugin:menu|get"sv, kMain},
    ResolvedCommandData{"plugin:menu|insert"sv, kMain},
    ResolvedCommandData{"plugin:menu|is_checked"sv, kMain},
    ResolvedCommandData{"plugin:menu|is_enabled"sv, kMain},
    ResolvedCommandData{"plugin:menu|items"sv, kMain},
    ResolvedCommandData{"plugin:menu|new"sv, kMain},
    ResolvedCommandData{"plugin:menu|popup"sv, kMain},
    ResolvedCommandData{"plugin:menu|prepend"sv, kMain},
    ResolvedCommandData{"plugin:menu|remove"sv, kMain},
    ResolvedCommandData{"plugin:menu|remove_at"sv, kMain},
    ResolvedCommandData{"plugin:menu|set_accelerator"sv, kMain},
    ResolvedCommandData{"plugin:menu|set_as_app_menu"sv, kMain},
    ResolvedCommandData{"plugin:menu|set_as_help_menu_for_nsapp"sv, kMain},
    ResolvedCommandData{"plugin:menu|set_as_window_menu"sv, kMain},
    ResolvedCommandData{"plugin:menu|set_as_windows_menu_for_nsapp"sv, kMain},
    ResolvedCommandData{"plugin:menu|set_checked"sv, kMain},
    ResolvedCommandData{"plugin:menu|set_enabled"sv, kMain},
    ResolvedCommandData{"plugin:menu|set_icon"sv, kMain},
    ResolvedCommandData{"plugin:menu|set_text"sv, kMain},
    ResolvedCommandData{"plugin:menu|text"sv, kMain},
    ResolvedCommandData{"plugin:notification|batch"sv, kMain},
    ResolvedCommandData{"plugin:notification|cancel"sv, kMain},
    ResolvedCommandData{"plugin:notification|check_permissions"sv, kMain},
    ResolvedCommandData{"plugin:notification|create_channel"sv, kMain},
    ResolvedCommandData{"plugin:notification|delete_channel"sv, kMain},
    ResolvedCommandData{"plugin:notification|get_active"sv, kMain},
    ResolvedCommandData{"plugin:notification|get_pending"sv, kMain},
    ResolvedCommandData{"plugin:notification|is_permission_granted"sv, kMain},
    ResolvedCommandData{"plugin:notification|list_channels"sv, kMain},
    ResolvedCommandData{"plugin:notification|notify"sv, kMain},
    ResolvedCommandData{"plugin:notification|permission_state"sv, kMain},
    ResolvedCommandData{"plugin:notification|register_action_types"sv, kMain},
    ResolvedCommandData{"plugin:notification|register_listener"sv, kMain},
    ResolvedCommandData{"plugin:notification|remove_active"sv, kMain},
    ResolvedCommandData{"plugin:notification|remove_listener"sv, kMain},
    ResolvedCommandData{"plugin:notification|request_permission"sv, kMain},
    ResolvedCommandData{"plugin:notification|show"sv, kMain},
    ResolvedCommandData{"plugin:opener|open_url"sv, kMain},
    ResolvedCommandData{"plugin:opener|reveal_item_in_dir"sv, kMain},
    ResolvedCommandData{"plugin:path|basename"sv, kMain},
    ResolvedCommandData{"plugin:path|dirname"sv, kMain},
    ResolvedCommandData{"plugin:path|extname"sv, kMain},
    ResolvedCommandData{"plugin:path|is_absolute"sv, kMain},
    ResolvedCommandData{"plugin:path|join"sv, kMain},
    ResolvedCommandData{"plugin:path|normalize"sv, kMain},
    ResolvedCommandData{"plugin:path|resolve"sv, kMain},
    ResolvedCommandData{"plugin:path|resolve_directory"sv, kMain},
    ResolvedCommandData{"plugin:process|restart"sv, kMain},
    ResolvedCommandData{"plugin:resources|close"sv, kMain},
    ResolvedCommandData{"plugin:tray|get_by_id"sv, kMain},
    ResolvedCommandData{"plugin:tray|new"sv, kMain},
    ResolvedCommandData{"plugin:tray|remove_by_id"sv, kMain},
    ResolvedCommandData{"plugin:tray|set_icon"sv, kMain},
    ResolvedCommandData{"plugin:tray|set_icon_as_template"sv, kMain},
    ResolvedCommandData{"plugin:tray|set_icon_with_as_template"sv, kMain},
    ResolvedCommandData{"plugin:tray|set_menu"sv, kMain},
    ResolvedCommandData{"plugin:tray|set_show_menu_on_left_click"sv, kMain},
    ResolvedCommandData{"plugin:tray|set_temp_dir_path"sv, kMain},
    ResolvedCommandData{"plugin:tray|set_title"sv, kMain},
    ResolvedCommandData{"plugin:tray|set_tooltip"sv, kMain},
    ResolvedCommandData{"plugin:tray|set_visible"sv, kMain},
    ResolvedCommandData{"plugin:updater|check"sv, kMain},
    ResolvedCommandData{"plugin:updater|download"sv, kMain},
    ResolvedCommandData{"plugin:updater|download_and_install"sv, kMain},
    ResolvedCommandData{"plugin:updater|install"sv, kMain},
    ResolvedCommandData{"plugin:webview|get_all_webviews"sv, kMain},
    ResolvedCommandData{"plugin:webview|internal_toggle_devtools"sv, kMain},
    ResolvedCommandData{"plugin:webview|webview_position"sv, kMain},
    ResolvedCommandData{"plugin:webview|webview_size"sv, kMain},
    ResolvedCommandData{"plugin:window|activity_name"sv, kMain},
    ResolvedCommandData{"plugin:window|available_monitors"sv, kMain},
    ResolvedCommandData{"plugin:window|current_monitor"sv, kMain},
    ResolvedCommandData{"plugin:window|cursor_position"sv, kMain},
    ResolvedCommandData{"plugin:window|get_all_windows"sv, kMain},
    ResolvedCommandData{"plugin:window|inner_position"sv, kMain},
    ResolvedCommandData{"plugin:window|inner_size"sv, kMain},
    ResolvedCommandData{"plugin:window|internal_toggle_maximize"sv, kMain},
    ResolvedCommandData{"plugin:window|is_always_on_top"sv, kMain},
    ResolvedCommandData{"plugin:window|is_closable"sv, kMain},
    ResolvedCommandData{"plugin:window|is_decorated"sv, kMain},
    ResolvedCommandData{"plugin:window|is_enabled"sv, kMain},
    ResolvedCommandData{"plugin:window|is_focused"sv, kMain},
    ResolvedCommandData{"plugin:window|is_fullscreen"sv, kMain},
    ResolvedCommandData{"plugin:window|is_maximizable"sv, kMain},
    ResolvedCommandData{"plugin:window|is_maximized"sv, kMain},
    ResolvedCommandData{"plugin:window|is_minimizable"sv, kMain},
    ResolvedCommandData{"plugin:window|is_minimized"sv, kMain},
    ResolvedCommandData{"plugin:window|is_resizable"sv, kMain},
    ResolvedCommandData{"plugin:window|is_visible"sv, kMain},
    ResolvedCommandData{"plugin:window|monitor_from_point"sv, kMain},
    ResolvedCommandData{"plugin:window|outer_position"sv, kMain},
    ResolvedCommandData{"plugin:window|outer_size"sv, kMain},
    ResolvedCommandData{"plugin:window|primary_monitor"sv, kMain},
    ResolvedCommandData{"plugin:window|scale_factor"sv, kMain},
    ResolvedCommandData{"plugin:window|scene_identifier"sv, kMain},
    ResolvedCommandData{"plugin:window|theme"sv, kMain},
    ResolvedCommandData{"plugin:window|title"sv, kMain},
};

// No command is denied, so denied_commands() returns an empty span.
constexpr std::array<ResolvedCommandData, 0> kDenied{};

// The opener's URL patterns cover only the mailto, tel, http and https schemes, each with a
// trailing * wildcard, so a file: or other-scheme URL has no allow entry here.
constexpr std::array kOpenerAllow{
    ScopeMemberData{"url"sv, "mailto:*"sv},
    ScopeMemberData{"url"sv, "tel:*"sv},
    ScopeMemberData{"url"sv, "http://*"sv},
    ScopeMemberData{"url"sv, "https://*"sv},
};

// One global scope, for the opener, with the allow list above and the third member left empty.
constexpr std::array kGlobalScopes{
    GlobalScopeData{"opener"sv, kOpenerAllow, {}},
};

}  // namespace

// The accessors hand out spans over the static arrays above, so the spans stay valid for the
// program's lifetime and copy nothing.
std::span<const CapabilityData> capabilities() { return kCapabilities; }
std::span<const ResolvedCommandData> allowed_commands() { return kAllowed; }
std::span<const ResolvedCommandData> denied_commands() { return kDenied; }
std::span<const GlobalScopeData> global_scopes() { return kGlobalScopes; }

}  // namespace tolvan::platform::shell::data
