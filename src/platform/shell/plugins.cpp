/*
 * Builds the shell's plugin objects, each a name with a table of command handlers that answer
 * through a Reply. The updater's two commands share one resource store: check records a found
 * update under the id the store returns, and download_and_install must be given that id. Missing
 * dependencies still register the commands, which then answer with a fixed error.
 */
#include "platform/shell/plugins.h"

#include <limits>
#include <thread>

#include "platform/shell/link_scope.h"

namespace tolvan::platform::shell {

namespace {

// The `rid` argument: a resource id the updater's check handed out.
Result<std::uint32_t> rid_arg(const std::string& command, const Call& call) {
    if (auto unreadable = unreadable_arg(command, call, "rid")) return *unreadable;
    const nlohmann::json& args = call.args;
    if (!args.is_object() || !args.contains("rid")) {
        return Error(invalid_args_text(command, "rid", "command " + command + " missing required key rid"));
    }
    const auto& v = args.at("rid");
    // Only a non-negative integer that fits 32 bits passes, so -1, 2.5 and 4294967296 are all
    // rejected, with the value's type named in the error.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return Error(invalid_args_text(command, "rid", std::string("invalid type: ") + v.type_name() +
                                                           ", expected a resource id"));
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

}  // namespace

Plugin opener_plugin(std::shared_ptr<const CommandAuthority> authority) {
    // Without an authority the compiled one is used; the lambda's copy keeps it alive.
    if (!authority) authority = CommandAuthority::create();
    Plugin p{"opener", {}};
    p.commands["open_url"] = [authority](App& app, const Call& call, Reply reply) {
        auto url = string_arg("open_url", call, "url");
        if (!url) return reply.err(url.error().full_text());
        // No grant of the opener carries a scope of its own: the global scope decides.
        if (auto allowed = check_link(*authority, {}, *url); !allowed) return reply.err(allowed.error().message());
        auto r = app.open_url(*url);
        if (!r) return reply.err(r.error().full_text());
        reply.ok(nullptr);
    };
    return p;
}

Plugin notification_plugin() { return Plugin{"notification", {}}; }

Plugin updater_plugin(std::shared_ptr<const updater::Updater> updater) {
    Plugin p{"updater", {}};
    if (!updater) {
        for (const char* name : {"check", "download_and_install"}) {
            // These are the same command names as the full plugin, so each call answers
            // kUpdaterUnavailable.
            p.commands[name] = [](App&, const Call&, Reply reply) { reply.err(kUpdaterUnavailable); };
        }
        return p;
    }
    auto found = std::make_shared<updater::UpdateResources>();
    // The network and the disk are never waited on on the GTK thread.
    p.commands["check"] = [updater, found](App&, const Call&, Reply reply) {
        // Copies of updater, found and reply go to the detached thread, which holds them for as
        // long as the check runs.
        std::thread([updater, found, reply] {
            auto r = updater->check();
            if (!r) return reply.err(r.error().full_text());
            // An empty optional means no update, which is answered as null.
            if (!r->has_value()) return reply.ok(nullptr);
            std::uint32_t rid = found->add(**r);
            reply.ok((*r)->to_page_record(rid));
        }).detach();
    };
    p.commands["download_and_install"] = [updater, found](App&, const Call& call, Reply reply) {
        auto rid = rid_arg("download_and_install", call);
        if (!rid) return reply.err(rid.error().full_text());
        // Argument parsing and the id look-up happen on the calling thread; only the install runs
        // detached, with the found update moved in.
        auto update = found->get(*rid);
        if (!update) return reply.err("resource id " + std::to_string(*rid) + " is invalid");
        std::thread([updater, update = std::move(*update), reply] {
            auto r = updater->download_and_install(update);
            if (!r) return reply.err(r.error().full_text());
            reply.ok(nullptr);
        }).detach();
    };
    return p;
}

Plugin process_plugin(std::optional<updater::InstalledProgram> program) {
    Plugin p{"process", {}};
    if (!program) {
        p.commands["restart"] = [](App&, const Call&, Reply reply) { reply.err(kRestartUnavailable); };
        return p;
    }
    // The recorded program is moved into the handler once, when the plugin is built.
    p.commands["restart"] = [program = std::move(*program)](App&, const Call&, Reply reply) {
        // Returns only when the exec failed.
        Error e = updater::restart(program);
        reply.err(e.full_text());
    };
    return p;
}

}  // namespace tolvan::platform::shell
