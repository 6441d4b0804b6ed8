// The page-command dispatcher: the one handler the shell calls for every page
// request that is not a shell command. It knows the application's commands by
// their exact names; each one either runs to its end right here on the GTK
// thread ("in place") or starts a task on the async runtime that answers when
// it ends. Failures reach the page as plain texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tolvan::commands {

// How a command runs.
enum class RunsOn { InPlace, Task };

// Whether `name` is a command the dispatcher routes, and how it runs.
std::optional<RunsOn> command_kind(std::string_view name);

// Handles one page request on the GTK thread. An in-place command has been
// answered when this returns; a task command answers later from the runtime.
// False, with `reply` untouched, when `call.cmd` is none of the commands.
bool dispatch_command(platform::shell::App& app, util::Runtime& runtime, const platform::shell::Call& call,
                      const platform::shell::Reply& reply);

// The shell's answer to a name it knows nothing of: "Command <cmd> not found".
std::string unknown_command_text(std::string_view cmd);

// The handler that set-up installs: dispatch_command on `runtime`, with the
// shell's unknown-command answer for every other name.
platform::shell::CommandHandler command_handler(util::Runtime& runtime);

}  // namespace tolvan::commands
