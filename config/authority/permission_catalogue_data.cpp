// The permission catalogue of the shell and its plugins, as constant data:
// for every manifest its commands (each has an "allow-" and a "deny-"
// permission), the members of its default set, and its scoped permissions.
#include "platform/shell/authority_data.h"

#include <array>

namespace tolvan::platform::shell::data {

namespace {

using namespace std::string_view_literals;
// core
constexpr std::array<std::string_view, 0> k_core_commands{};
// The core manifest has no commands of its own (k_core_commands is empty); its default set is made
// of the default sets of the nine core:* manifests below, each named in full as
// "<manifest>:default", so "core:app:default" stands for k_core_app_default.
constexpr std::array k_core_default{
    "core:path:default"sv,
    "core:event:default"sv,
    "core:window:default"sv,
    "core:webview:default"sv,
    "core:app:default"sv,
    "core:image:default"sv,
    "core:resources:default"sv,
    "core:menu:default"sv,
    "core:tray:default"sv,
};

// core:app
constexpr std::array k_core_app_commands{
    "app_hide"sv,
    "app_show"sv,
    "bundle_type"sv,
    "default_window_icon"sv,
    "exit"sv,
    "fetch_data_store_identifiers"sv,
    "identifier"sv,
    "name"sv,
    "register_listener"sv,
    "remove_data_store"sv,
    "remove_listener"sv,
    "set_app_theme"sv,
    "set_dock_visibility"sv,
    "supports_multiple_windows"sv,
    "toolkit_version"sv,
    "version"sv,
};
// Each member is a command name with its underscores turned to hyphens and "allow-" in front, e.g.
// "toolkit_version" gives "allow-toolkit-version". Only eight of the sixteen commands are here:
// app_hide, app_show, default_window_icon, exit, fetch_data_store_identifiers, remove_data_store,
// set_app_theme and set_dock_visibility are left out.
constexpr std::array k_core_app_default{
    "allow-version"sv,
    "allow-name"sv,
    "allow-toolkit-version"sv,
    "allow-identifier"sv,
    "allow-bundle-type"sv,
    "allow-register-listener"sv,
    "allow-remove-listener"sv,
    "allow-supports-multiple-windows"sv,
};

// core:event
constexpr std::array k_core_event_commands{
    "emit"sv,
    "emit_to"sv,
    "listen"sv,
    "unlisten"sv,
};
// All four event commands are allowed by default, in an order that differs from the command list.
constexpr std::array k_core_event_default{
    "allow-listen"sv,
    "allow-unlisten"sv,
    "allow-emit"sv,
    "allow-emit-to"sv,
};

// core:image
constexpr std::array k_core_image_commands{
    "from_bytes"sv,
    "from_path"sv,
    "new"sv,
    "rgba"sv,
    "size"sv,
};
// Every image command has its allow- permission here, so the default set covers the whole
// manifest.
constexpr std::array k_core_image_default{
    "allow-new"sv,
    "allow-from-bytes"sv,
    "allow-from-path"sv,
    "allow-rgba"sv,
    "allow-size"sv,
};

// core:menu
constexpr std::array k_core_menu_commands{
    "append"sv,
    "create_default"sv,
    "get"sv,
    "insert"sv,
    "is_checked"sv,
    "is_enabled"sv,
    "items"sv,
    "new"sv,
    "popup"sv,
    "prepend"sv,
    "remove"sv,
    "remove_at"sv,
    "set_accelerator"sv,
    "set_as_app_menu"sv,
    "set_as_help_menu_for_nsapp"sv,
    "set_as_window_menu"sv,
    "set_as_windows_menu_for_nsapp"sv,
    "set_checked"sv,
    "set_enabled"sv,
    "set_icon"sv,
    "set_text"sv,
    "text"sv,
};
// All 22 menu commands appear, "remove_at" as "allow-remove-at" and the nsapp commands with each
// underscore a hyphen; a command added to k_core_menu_commands is not in this set until it is
// added here too.
constexpr std::array k_core_menu_default{
    "allow-new"sv,
    "allow-append"sv,
    "allow-prepend"sv,
    "allow-insert"sv,
    "allow-remove"sv,
    "allow-remove-at"sv,
    "allow-items"sv,
    "allow-get"sv,
    "allow-popup"sv,
    "allow-create-default"sv,
    "allow-set-as-app-menu"sv,
    "allow-set-as-window-menu"sv,
    "allow-text"sv,
    "allow-set-text"sv,
    "allow-is-enabled"sv,
    "allow-set-enabled"sv,
    "allow-set-accelerator"sv,
    "allow-set-as-windows-menu-for-nsapp"sv,
    "allow-set-as-help-menu-for-nsapp"sv,
    "allow-is-checked"sv,
    "allow-set-checked"sv,
    "allow-set-icon"sv,
};

// core:path
constexpr std::array k_core_path_commands{
    "basename"sv,
    "dirname"sv,
    "extname"sv,
    "is_absolute"sv,
    "join"sv,
    "normalize"sv,
    "resolve"sv,
    "resolve_directory"sv,
};
// All eight path commands are allowed by default.
constexpr std::array k_core_path_default{
    "allow-resolve-directory"sv,
    "allow-resolve"sv,
    "allow-normalize"sv,
    "allow-join"sv,
    "allow-dirname"sv,
    "allow-extname"sv,
    "allow-basename"sv,
    "allow-is-absolute"sv,
};

// core:resources
constexpr std::array k_core_resources_commands{
    "close"sv,
};
// The one resources command, "close", becomes the one member "allow-close".
constexpr std::array k_core_resources_default{
    "allow-close"sv,
};

// core:tray
constexpr std::array k_core_tray_commands{
    "get_by_id"sv,
    "new"sv,
    "remove_by_id"sv,
    "set_icon"sv,
    "set_icon_as_template"sv,
    "set_icon_with_as_template"sv,
    "set_menu"sv,
    "set_show_menu_on_left_click"sv,
    "set_temp_dir_path"sv,
    "set_title"sv,
    "set_tooltip"sv,
    "set_visible"sv,
};
// All twelve tray commands are allowed by default, "set_show_menu_on_left_click" as
// "allow-set-show-menu-on-left-click".
constexpr std::array k_core_tray_default{
    "allow-new"sv,
    "allow-get-by-id"sv,
    "allow-remove-by-id"sv,
    "allow-set-icon"sv,
    "allow-set-menu"sv,
    "allow-set-tooltip"sv,
    "allow-set-title"sv,
    "allow-set-visible"sv,
    "allow-set-temp-dir-path"sv,
    "allow-set-icon-as-template"sv,
    "allow-set-icon-with-as-template"sv,
    "allow-set-show-menu-on-left-click"sv,
};

// core:webview
constexpr std::array k_core_webview_commands{
    "clear_all_browsing_data"sv,
    "create_webview"sv,
    "create_webview_window"sv,
    "get_all_webviews"sv,
    "internal_toggle_devtools"sv,
    "print"sv,
    "reparent"sv,
    "set_webview_auto_resize"sv,
    "set_webview_background_color"sv,
    "set_webview_focus"sv,
    "set_webview_position"sv,
    "set_webview_size"sv,
    "set_webview_zoom"sv,
    "webview_close"sv,
    "webview_hide"sv,
    "webview_position"sv,
    "webview_show"sv,
    "webview_size"sv,
};
// Only four of the eighteen webview commands are in the default set: the two size and position
// queries, get_all_webviews and internal_toggle_devtools; create, close, show, hide, print,
// reparent and every set_ command are left out.
constexpr std::array k_core_webview_default{
    "allow-get-all-webviews"sv,
    "allow-webview-position"sv,
    "allow-webview-size"sv,
    "allow-internal-toggle-devtools"sv,
};

// core:window
constexpr std::array k_core_window_commands{
    "activity_name"sv,
    "available_monitors"sv,
    "center"sv,
    "close"sv,
    "create"sv,
    "current_monitor"sv,
    "cursor_position"sv,
    "destroy"sv,
    "get_all_windows"sv,
    "hide"sv,
    "inner_position"sv,
    "inner_size"sv,
    "internal_toggle_maximize"sv,
    "is_always_on_top"sv,
    "is_closable"sv,
    "is_decorated"sv,
    "is_enabled"sv,
    "is_focused"sv,
    "is_fullscreen"sv,
    "is_maximizable"sv,
    "is_maximized"sv,
    "is_minimizable"sv,
    "is_minimized"sv,
    "is_resizable"sv,
    "is_visible"sv,
    "maximize"sv,
    "minimize"sv,
    "monitor_from_point"sv,
    "outer_position"sv,
    "outer_size"sv,
    "primary_monitor"sv,
    "request_user_attention"sv,
    "scale_factor"sv,
    "scene_identifier"sv,
    "set_always_on_bottom"sv,
    "set_always_on_top"sv,
    "set_background_color"sv,
    "set_badge_count"sv,
    "set_badge_label"sv,
    "set_closable"sv,
    "set_content_protected"sv,
    "set_cursor_grab"sv,
    "set_cursor_icon"sv,
    "set_cursor_position"sv,
    "set_cursor_visible"sv,
    "set_decorations"sv,
    "set_effects"sv,
    "set_enabled"sv,
    "set_focus"sv,
    "set_focusable"sv,
    "set_fullscreen"sv,
    "set_fullscreen_on_monitor"sv,
    "set_icon"sv,
    "set_ignore_cursor_events"sv,
    "set_max_size"sv,
    "set_maximizable"sv,
    "set_min_size"sv,
    "set_minimizable"sv,
    "set_overlay_icon"sv,
    "set_position"sv,
    "set_progress_bar"sv,
    "set_resizable"sv,
    "set_shadow"sv,
    "set_simple_fullscreen"sv,
    "set_size"sv,
    "set_size_constraints"sv,
    "set_skip_taskbar"sv,
    "set_theme"sv,
    "set_title"sv,
    "set_title_bar_style"sv,
    "set_visible_on_all_workspaces"sv,
    "show"sv,
    "start_dragging"sv,
    "start_resize_dragging"sv,
    "theme"sv,
    "title"sv,
    "toggle_maximize"sv,
    "unmaximize"sv,
    "unminimize"sv,
};
// 28 members: the 27 window commands that only read state (the is_ queries, the size, position and
// monitor queries, title, theme, scale_factor, activity_name, scene_identifier) plus
// internal_toggle_maximize; none of the set_ commands, nor create, close, destroy, show, hide,
// maximize, minimize and the dragging commands, are here.
constexpr std::array k_core_window_default{
    "allow-get-all-windows"sv,
    "allow-scale-factor"sv,
    "allow-inner-position"sv,
    "allow-outer-position"sv,
    "allow-inner-size"sv,
    "allow-outer-size"sv,
    "allow-is-fullscreen"sv,
    "allow-is-minimized"sv,
    "allow-is-maximized"sv,
    "allow-is-focused"sv,
    "allow-is-decorated"sv,
    "allow-is-resizable"sv,
    "allow-is-maximizable"sv,
    "allow-is-minimizable"sv,
    "allow-is-closable"sv,
    "allow-is-visible"sv,
    "allow-is-enabled"sv,
    "allow-title"sv,
    "allow-current-monitor"sv,
    "allow-primary-monitor"sv,
    "allow-monitor-from-point"sv,
    "allow-available-monitors"sv,
    "allow-cursor-position"sv,
    "allow-theme"sv,
    "allow-is-always-on-top"sv,
    "allow-activity-name"sv,
    "allow-scene-identifier"sv,
    "allow-internal-toggle-maximize"sv,
};

// notification
constexpr std::array k_notification_commands{
    "batch"sv,
    "cancel"sv,
    "check_permissions"sv,
    "create_channel"sv,
    "delete_channel"sv,
    "get_active"sv,
    "get_pending"sv,
    "is_permission_granted"sv,
    "list_channels"sv,
    "notify"sv,
    "permission_state"sv,
    "register_action_types"sv,
    "register_listener"sv,
    "remove_active"sv,
    "remove_listener"sv,
    "request_permission"sv,
    "show"sv,
};
// All seventeen notification commands are allowed by default.
constexpr std::array k_notification_default{
    "allow-is-permission-granted"sv,
    "allow-request-permission"sv,
    "allow-notify"sv,
    "allow-register-action-types"sv,
    "allow-register-listener"sv,
    "allow-remove-listener"sv,
    "allow-cancel"sv,
    "allow-get-pending"sv,
    "allow-remove-active"sv,
    "allow-get-active"sv,
    "allow-check-permissions"sv,
    "allow-show"sv,
    "allow-batch"sv,
    "allow-list-channels"sv,
    "allow-delete-channel"sv,
    "allow-create-channel"sv,
    "allow-permission-state"sv,
};

// opener
constexpr std::array k_opener_commands{
    "open_path"sv,
    "open_url"sv,
    "reveal_item_in_dir"sv,
};
// "open_path" is the one opener command left out; "allow-default-urls" matches no command and is
// instead the scoped permission defined in k_opener_scoped below.
constexpr std::array k_opener_default{
    "allow-open-url"sv,
    "allow-reveal-item-in-dir"sv,
    "allow-default-urls"sv,
};

// process
constexpr std::array k_process_commands{
    "exit"sv,
    "restart"sv,
};
// Both process commands, exit and restart, are in the default set.
constexpr std::array k_process_default{
    "allow-exit"sv,
    "allow-restart"sv,
};

// updater
constexpr std::array k_updater_commands{
    "check"sv,
    "download"sv,
    "download_and_install"sv,
    "install"sv,
};
// All four updater commands are in the default set, in an order that differs from the command
// list.
constexpr std::array k_updater_default{
    "allow-check"sv,
    "allow-download"sv,
    "allow-install"sv,
    "allow-download-and-install"sv,
};

constexpr std::array k_opener_default_urls_scope{
    ScopeMemberData{"url"sv, "mailto:*"sv},
    ScopeMemberData{"url"sv, "tel:*"sv},
    ScopeMemberData{"url"sv, "http://*"sv},
    ScopeMemberData{"url"sv, "https://*"sv},
};
// Its name is the same string as the last member of k_opener_default; the opener is the one
// manifest here with a scoped permission.
constexpr std::array k_opener_scoped{
    ScopedPermissionData{"allow-default-urls"sv, k_opener_default_urls_scope},
};

// Fourteen manifests, each given its name, its commands, its default set and its scoped
// permissions; the fourth field is empty ({}) for every manifest but "opener". A new manifest
// needs its arrays above and an entry here, or it is absent from the catalogue.
constexpr std::array kManifests{
    ManifestData{"core"sv, k_core_commands, k_core_default, {}},
    ManifestData{"core:app"sv, k_core_app_commands, k_core_app_default, {}},
    ManifestData{"core:event"sv, k_core_event_commands, k_core_event_default, {}},
    ManifestData{"core:image"sv, k_core_image_commands, k_core_image_default, {}},
    ManifestData{"core:menu"sv, k_core_menu_commands, k_core_menu_default, {}},
    ManifestData{"core:path"sv, k_core_path_commands, k_core_path_default, {}},
    ManifestData{"core:resources"sv, k_core_resources_commands, k_core_resources_default, {}},
    ManifestData{"core:tray"sv, k_core_tray_commands, k_core_tray_default, {}},
    ManifestData{"core:webview"sv, k_core_webview_commands, k_core_webview_default, {}},
    ManifestData{"core:window"sv, k_core_window_commands, k_core_window_default, {}},
    ManifestData{"notification"sv, k_notification_commands, k_notification_default, {}},
    ManifestData{"opener"sv, k_opener_commands, k_opener_default, k_opener_scoped},
    ManifestData{"process"sv, k_process_commands, k_process_default, {}},
    ManifestData{"updater"sv, k_updater_commands, k_updater_default, {}},
};

}  // namespace

// The span views an array with static storage, so it stays valid for the life of the program; it
// holds the fourteen manifests in the order of kManifests.
std::span<const ManifestData> catalogue_manifests() { return kManifests; }

}  // namespace tolvan::platform::shell::data
