#include "platform/shell/plugins.h"

#include "platform/shell/policy.h"

namespace tolvan::platform::shell {

Plugin opener_plugin() {
    Plugin p{"opener", {}};
    p.commands["open_url"] = [](App& app, const Call& call, Reply reply) {
        auto url = string_arg("open_url", call.args, "url");
        if (!url) return reply.err(url.error().full_text());
        if (!link_allowed(*url)) return reply.err("Not allowed to open url " + *url);
        auto r = app.open_url(*url);
        if (!r) return reply.err(r.error().full_text());
        reply.ok(nullptr);
    };
    return p;
}

Plugin notification_plugin() { return Plugin{"notification", {}}; }

Plugin updater_plugin() {
    Plugin p{"updater", {}};
    for (const char* name : {"check", "download", "install", "download_and_install"}) {
        p.commands[name] = [](App&, const Call&, Reply reply) { reply.err(kUpdaterUnavailable); };
    }
    return p;
}

Plugin process_plugin() {
    Plugin p{"process", {}};
    p.commands["restart"] = [](App&, const Call&, Reply reply) { reply.err(kRestartUnavailable); };
    return p;
}

}  // namespace tolvan::platform::shell
