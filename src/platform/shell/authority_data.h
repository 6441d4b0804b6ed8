// The compiled-in permission data of the shell (config/authority/): the
// permission catalogue of the shell and its plugins, the application's one
// capability, and the command authority that capability resolves to. The
// catalogue and the capability are the source; the resolved authority is
// written out beside them, and a test checks that it is what the capability
// gives against the catalogue.
#pragma once

#include <span>
#include <string_view>

namespace tolvan::platform::shell::data {

// One member of a scope value: a JSON object with a single text member.
struct ScopeMemberData {
    std::string_view key;
    std::string_view value;
};

// A permission that names no command and carries scope values.
struct ScopedPermissionData {
    std::string_view identifier;
    std::span<const ScopeMemberData> allow_scope;
};

// One manifest: every command gets an "allow-" and a "deny-" entry.
struct ManifestData {
    std::string_view key;
    std::span<const std::string_view> commands;
    std::span<const std::string_view> default_set;  // members in order
    std::span<const ScopedPermissionData> scoped;
};

// The manifests in ascending order of their keys.
std::span<const ManifestData> catalogue_manifests();

struct CapabilityData {
    std::string_view identifier;
    std::span<const std::string_view> windows;   // window-label patterns
    std::span<const std::string_view> webviews;  // webview-label patterns
    bool local;                                  // the application's own pages only
    std::span<const std::string_view> permissions;  // references into the catalogue
};

// The application's capabilities (one: the window "main").
std::span<const CapabilityData> capabilities();

// One key of the resolved table with the capability that grants it.
struct ResolvedCommandData {
    std::string_view key;
    const CapabilityData* capability;
};

struct GlobalScopeData {
    std::string_view ns;
    std::span<const ScopeMemberData> allow;
    std::span<const ScopeMemberData> deny;
};

// The resolved authority: allowed and denied command keys in ascending byte
// order, and the global scopes by namespace.
std::span<const ResolvedCommandData> allowed_commands();
std::span<const ResolvedCommandData> denied_commands();
std::span<const GlobalScopeData> global_scopes();

}  // namespace tolvan::platform::shell::data
