// The shell's configuration and context, built from constants compiled into
// the program: product identity, the window "main", the content-security
// policy, the development and packaging settings, the updater's settings,
// the page and the icon.
#pragma once

#include "platform/shell/shell_context.h"

namespace tolvan::config {

// The origin through which a page may reach the shell over plain HTTP, as
// the policy names it. (This shell's bridge uses WebKit's message channel.)
inline constexpr const char* kIpcOrigin = "http://ipc.localhost";

// The policy text as configured, before the shell adds hash sources to it.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: "
    "http://ipc.localhost";

// Builds the whole context; the asset table is moved into it. No side effects.
platform::shell::ShellContext build_shell_context(platform::shell::PageAssetTable assets);

// The entry run on the context thread; it only forwards.
platform::shell::ShellContext build_shell_context_entry(platform::shell::PageAssetTable assets);

}  // namespace tolvan::config
