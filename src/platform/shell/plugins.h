// The shell's plugins, added by the start-up in this order: the link opener,
// notifications, the updater and the process restart. Each offers the page
// commands of its namespace ("plugin:<name>|<command>"). Calls reach them only
// after the command authority has let them through.
#pragma once

#include <memory>
#include <optional>

#include "platform/shell/authority.h"
#include "platform/shell/call_router.h"
#include "platform/updater/restart.h"
#include "platform/updater/updater.h"

namespace tolvan::platform::shell {

// "opener": `open_url` {url} opens a link that the opener's scope in the
// command authority allows (none: the compiled authority) in the user's
// default program; any other link fails with "Not allowed to open url {url}".
Plugin opener_plugin(std::shared_ptr<const CommandAuthority> authority = nullptr);

// "notification": the program's own notifications go through App::notify;
// the page has no notification commands.
Plugin notification_plugin();

// "updater": `check` {} gives null or the update record {version,
// currentVersion, date, body, rid}; `download_and_install` {rid} installs
// that update and gives null. Both run off the GTK thread. Without an
// updater each fails with kUpdaterUnavailable.
Plugin updater_plugin(std::shared_ptr<const updater::Updater> updater = nullptr);

// "process": `restart` starts the installed program in place of this process
// and never answers (unless that fails). Without the program recorded at
// start it fails with kRestartUnavailable.
Plugin process_plugin(std::optional<updater::InstalledProgram> program = std::nullopt);

inline constexpr const char* kUpdaterUnavailable = "The updater is not available in this build.";
inline constexpr const char* kRestartUnavailable = "Restarting is not available in this build.";

}  // namespace tolvan::platform::shell
