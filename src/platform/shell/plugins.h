// The shell's plugins, added by the start-up in this order: the link opener,
// notifications, the updater and the process restart. Each offers the page
// commands of its namespace ("plugin:<name>|<command>").
#pragma once

#include "platform/shell/call_router.h"

namespace tolvan::platform::shell {

// "opener": `open_url` {url} opens a link of the allowed kinds in the
// user's default program; any other link fails with "Not allowed to open url {url}".
Plugin opener_plugin();

// "notification": the program's own notifications go through App::notify;
// the page has no notification commands.
Plugin notification_plugin();

// "updater": `check`, `download`, `install`, `download_and_install`. This
// build has no updater: each fails with kUpdaterUnavailable.
Plugin updater_plugin();

// "process": `restart`. This build cannot restart itself: it fails with kRestartUnavailable.
Plugin process_plugin();

inline constexpr const char* kUpdaterUnavailable = "The updater is not available in this build.";
inline constexpr const char* kRestartUnavailable = "Restarting is not available in this build.";

}  // namespace tolvan::platform::shell
