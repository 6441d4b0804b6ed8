// Carries a page call to what answers it: after the call check, a shell
// command ("plugin:<namespace>|<command>") goes to its plugin and any other
// name to the application's page-command handler.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/authority.h"
#include "platform/shell/policy.h"

namespace tolvan::platform::shell {

// What the call check sees of a call.
struct CallContext {
    const Call& call;
    std::string webview;  // the calling web view's label (the window's, one view per window)
    CallOrigin origin;
};

// Gives the refusal text of a call that may not run, nullopt for one that may.
using CallCheck = std::function<std::optional<std::string>(const CallContext&)>;

// "Command {cmd} not allowed by ACL".
std::string not_allowed_text(const std::string& cmd);

// The command authority's check of every page call: the refusal
// "Command {cmd} not allowed by ACL", or nullopt for a call that may run.
CallCheck authority_call_check(std::shared_ptr<const CommandAuthority> authority);

using PluginCommand = std::function<void(App& app, const Call& call, Reply reply)>;

struct Plugin {
    std::string name;  // the namespace of its commands
    std::map<std::string, PluginCommand> commands;
};

// A shell command name split: "plugin:opener|open_url" -> {"opener", "open_url"}.
// The command runs up to the next "|" (empty when there is none).
struct ShellCommandName {
    std::string ns;
    std::string command;
};
std::optional<ShellCommandName> split_shell_command(const std::string& cmd);

class CallRouter {
public:
    // Checks calls with the application's compiled command authority until
    // set_call_check gives another check.
    CallRouter();

    // Plugins are kept in the order they are added; a later one of the same
    // name replaces the earlier one.
    void add_plugin(Plugin plugin);
    void set_command_handler(CommandHandler handler);
    void set_call_check(CallCheck check);

    // The names of the plugins, in order.
    std::vector<std::string> plugin_names() const;

    // Checks and runs one call (on the GTK thread); the answer goes to `reply`.
    // No exception leaves here: one thrown by a handler becomes a failure text.
    void route(App& app, const CallContext& ctx, Reply reply) const;

private:
    std::vector<Plugin> plugins_;
    CommandHandler handler_;
    CallCheck check_;
};

}  // namespace tolvan::platform::shell

namespace tolvan::platform::shell {

// The shell's text for an argument that is missing or of the wrong type:
// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(const std::string& command, const std::string& key, const std::string& reason);

// The failure of an argument the bridge found unreadable (Call::unreadable_args),
// none when `key` is readable.
std::optional<Error> unreadable_arg(const std::string& command, const Call& call, const std::string& key);

// The string argument `key` of a call, or the failure text naming it.
Result<std::string> string_arg(const std::string& command, const Call& call, const std::string& key);

}  // namespace tolvan::platform::shell
