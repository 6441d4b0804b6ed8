/*
 * Routes page calls. authority_call_check wraps a CommandAuthority into the CallCheck that route
 * asks first, and split_shell_command tells shell commands from page commands. CallRouter sends
 * shell commands to the named plugin's command table and the rest to one handler, turning
 * refusals, unknown names and thrown exceptions into failure replies. The argument helpers at the
 * end give plugin commands the shell's failure texts, putting a key the bridge could not read
 * ahead of what the arguments hold.
 */
#include "platform/shell/call_router.h"

#include <exception>
#include <utility>

namespace tolvan::platform::shell {

std::string not_allowed_text(const std::string& cmd) { return not_allowed_by_acl_text(cmd); }

CallCheck authority_call_check(std::shared_ptr<const CommandAuthority> authority) {
    return [authority = std::move(authority)](const CallContext& ctx) -> std::optional<std::string> {
        // Only a local origin counts as the application's own page; every other kind is checked as
        // remote with its address.
        CallerOrigin origin = ctx.origin.kind == OriginKind::local ? CallerOrigin::own_page()
                                                                   : CallerOrigin::remote(ctx.origin.url);
        auto granted = authority->check_call(ctx.call.cmd, ctx.call.window, ctx.webview, origin);
        if (!granted) return granted.error().message();
        return std::nullopt;
    };
}

std::optional<ShellCommandName> split_shell_command(const std::string& cmd) {
    static const std::string prefix = "plugin:";
    // rfind at position 0 only tests for the "plugin:" prefix. For example, "plugin:event" gives
    // {"event", ""}, and "plugin:a|b|c" gives {"a", "b"}.
    if (cmd.rfind(prefix, 0) != 0) return std::nullopt;
    std::string rest = cmd.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string::npos) return ShellCommandName{rest, ""};
    std::string command = rest.substr(bar + 1);
    auto next = command.find('|');
    if (next != std::string::npos) command.resize(next);
    return ShellCommandName{rest.substr(0, bar), command};
}

CallRouter::CallRouter()
    : handler_([](App&, const Call& call, Reply reply) { reply.err("Command " + call.cmd + " not found"); }),
      check_(authority_call_check(CommandAuthority::create())) {}

// Replacing in place keeps the old plugin's position in plugin_names.
void CallRouter::add_plugin(Plugin plugin) {
    for (auto& p : plugins_) {
        if (p.name == plugin.name) {
            p = std::move(plugin);
            return;
        }
    }
    plugins_.push_back(std::move(plugin));
}

void CallRouter::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

void CallRouter::set_call_check(CallCheck check) { check_ = std::move(check); }

std::vector<std::string> CallRouter::plugin_names() const {
    std::vector<std::string> out;
    for (const auto& p : plugins_) out.push_back(p.name);
    return out;
}

void CallRouter::route(App& app, const CallContext& ctx, Reply reply) const {
    try {
        // The check runs before any lookup, so a refused call never learns whether its command
        // exists.
        if (check_) {
            if (auto refusal = check_(ctx)) {
                reply.err(*refusal);
                return;
            }
        }
        const Call& call = ctx.call;
        if (auto name = split_shell_command(call.cmd)) {
            for (const auto& p : plugins_) {
                // Only the first plugin of the namespace is asked, and add_plugin keeps names
                // unique. The missing-command text names only the part after "|".
                if (p.name != name->ns) continue;
                auto it = p.commands.find(name->command);
                if (it == p.commands.end()) {
                    reply.err("Command " + name->command + " not found");
                    return;
                }
                it->second(app, call, reply);
                return;
            }
            reply.err("plugin " + name->ns + " not found");
            return;
        }
        if (handler_) {
            handler_(app, call, reply);
        } else {
            reply.err("Command " + call.cmd + " not found");
        }
    } catch (const std::exception& e) {
        reply.err(e.what());
    } catch (...) {
        reply.err("the command failed");
    }
}

}  // namespace tolvan::platform::shell

namespace tolvan::platform::shell {

std::string invalid_args_text(const std::string& command, const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::optional<Error> unreadable_arg(const std::string& command, const Call& call, const std::string& key) {
    auto it = call.unreadable_args.find(key);
    if (it == call.unreadable_args.end()) return std::nullopt;
    return Error(invalid_args_text(command, key, it->second));
}

Result<std::string> string_arg(const std::string& command, const Call& call, const std::string& key) {
    // An unreadable argument is reported ahead of the lookup, so a key given twice fails even
    // though args holds a value for it.
    if (auto unreadable = unreadable_arg(command, call, key)) return *unreadable;
    const nlohmann::json& args = call.args;
    if (!args.is_object() || !args.contains(key)) {
        // For a missing "event" of listen this reads "invalid args `event` for command `listen`:
        // command listen missing required key event".
        return Error(invalid_args_text(command, key, "command " + command + " missing required key " + key));
    }
    const auto& v = args.at(key);
    if (!v.is_string()) {
        return Error(invalid_args_text(command, key, std::string("invalid type: ") + v.type_name() + ", expected a string"));
    }
    return v.get<std::string>();
}

}  // namespace tolvan::platform::shell
