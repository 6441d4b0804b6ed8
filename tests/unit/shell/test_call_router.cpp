// Page calls: the command authority's call check, routing to plugins and to the
// application's handler, their failure texts, and the reply channel.
#include <gtest/gtest.h>

#include <thread>

#include "platform/shell/call_router.h"
#include "platform/shell/memory_app.h"
#include "platform/shell/plugins.h"

namespace {

using namespace tolvan::platform::shell;
using tolvan::Result;
using nlohmann::json;

// Defaults to the main window and the local page uri, a pair the default call check accepts. It
// blocks on the future that invoke returns.
Result<json> call(MemoryApp& app, const std::string& cmd, json args = json::object(),
                  const std::string& window = "main", const std::string& uri = "tolvan://localhost/index.html") {
    return app.invoke(cmd, std::move(args), window, uri).get();
}

// Turns a result into comparable text: the error's full text, or "<ok ...>" around the dumped
// value, so an unexpected success shows up in the mismatch message.
std::string failure(const Result<json>& r) { return r ? "<ok " + r->dump() + ">" : r.error().full_text(); }

// Only names starting with "plugin:" split. The text up to the first "|" is the namespace and the
// next segment is the command, so "a|b|c" gives a and b. With no "|" the command is empty.
TEST(ShellCommandNames, Split) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::string>> parts;
    };
    const Case cases[] = {
        {"plugin:opener|open_url", std::pair<std::string, std::string>{"opener", "open_url"}},
        {"plugin:event|listen", std::pair<std::string, std::string>{"event", "listen"}},
        {"plugin:window", std::pair<std::string, std::string>{"window", ""}},
        {"plugin:a|b|c", std::pair<std::string, std::string>{"a", "b"}},
        {"get_state", std::nullopt},
        {"plugin", std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = split_shell_command(c.text);
        ASSERT_EQ(s.has_value(), c.parts.has_value()) << c.text;
        if (s) {
            EXPECT_EQ(s->ns, c.parts->first) << c.text;
            EXPECT_EQ(s->command, c.parts->second) << c.text;
        }
    }
}

// The handler receives the App, the Call with its command, args and window, and a Reply. The value
// passed to reply.ok becomes the result of invoke.
TEST(CallRouting, OwnCommandsGoToTheHandlerWithWindowAndArgs) {
    MemoryApp app;
    Call seen;
    app.set_command_handler([&](App&, const Call& c, Reply reply) {
        seen = c;
        reply.ok(json{{"echo", c.args}});
    });
    auto r = call(app, "get_meeting", json{{"id", "x"}});
    ASSERT_TRUE(r) << failure(r);
    EXPECT_EQ(*r, (json{{"echo", {{"id", "x"}}}}));
    EXPECT_EQ(seen.cmd, "get_meeting");
    EXPECT_EQ(seen.window, "main");
}

// Both names pass the default call check and then fail only because no handler is set.
TEST(CallRouting, UnknownOwnCommandWithoutAHandler) {
    MemoryApp app;
    EXPECT_EQ(failure(call(app, "get_state")), "Command get_state not found");
    EXPECT_EQ(failure(call(app, "whatever_else")), "Command whatever_else not found");
}

// Failure texts follow the order of checking. An ACL refusal comes first. Next is "plugin X not
// found" when no plugin serves that namespace, then "Command Y not found" when a known plugin
// lacks the command. The updater and restart give fixed texts when unconfigured.
TEST(CallRouting, ShellCommandTexts) {
    MemoryApp app;
    // Allowed by the authority, but no plugin of this shell has them.
    EXPECT_EQ(failure(call(app, "plugin:window|inner_size")), "plugin window not found");
    EXPECT_EQ(failure(call(app, "plugin:app|version")), "plugin app not found");
    EXPECT_EQ(failure(call(app, "plugin:notification|notify")), "Command notify not found");
    EXPECT_EQ(failure(call(app, "plugin:opener|reveal_item_in_dir")), "Command reveal_item_in_dir not found");
    EXPECT_EQ(failure(call(app, "plugin:updater|download")), "Command download not found");
    EXPECT_EQ(failure(call(app, "plugin:updater|install")), "Command install not found");
    // Unconfigured updater and restart.
    EXPECT_EQ(failure(call(app, "plugin:updater|check")), kUpdaterUnavailable);
    EXPECT_EQ(failure(call(app, "plugin:updater|download_and_install", json{{"rid", 1}})), kUpdaterUnavailable);
    EXPECT_EQ(failure(call(app, "plugin:process|restart")), kRestartUnavailable);
    // Not allowed: refused before any plugin is looked at.
    for (const char* cmd : {"plugin:nothing|x", "plugin:opener|open_path", "plugin:opener", "plugin:process|exit",
                            "plugin:window|close"}) {
        EXPECT_EQ(failure(call(app, cmd)), std::string("Command ") + cmd + " not allowed by ACL");
    }
}

// Each listen returns its own unsigned id. listeners() records event names per window in
// registration order. A missing event key yields an args error naming the key, and a name
// containing a space and "!" is refused.
TEST(CallRouting, ListenGivesListenerIdsAndRecordsTheEvent) {
    MemoryApp app;
    auto a = call(app, "plugin:event|listen", json{{"event", "meeting-updated"}, {"handler", 1}});
    auto b = call(app, "plugin:event|listen", json{{"event", "tray-record"}, {"handler", 2}});
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->is_number_unsigned());
    EXPECT_NE(*a, *b);
    EXPECT_EQ(app.listeners()["main"], (std::vector<std::string>{"meeting-updated", "tray-record"}));
    EXPECT_EQ(failure(call(app, "plugin:event|listen", json{{"handler", 3}})),
              "invalid args `event` for command `listen`: command listen missing required key event");
    EXPECT_EQ(failure(call(app, "plugin:event|listen", json{{"event", "bad name!"}})), "invalid event name `bad name!`");
}

// https and mailto links open, while a file link is refused with a text naming the url. A
// non-string url is an args error. opened_urls lists only the opens that succeeded. After
// fail_open_url, an in-scope open fails with the given text passed through verbatim.
TEST(CallRouting, OpenerOpensOnlyLinksOfTheScope) {
    MemoryApp app;
    EXPECT_TRUE(call(app, "plugin:opener|open_url", json{{"url", "https://example.com/a"}}));
    EXPECT_TRUE(call(app, "plugin:opener|open_url", json{{"url", "mailto:a@example.com"}}));
    EXPECT_EQ(failure(call(app, "plugin:opener|open_url", json{{"url", "file:///etc/passwd"}})),
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(failure(call(app, "plugin:opener|open_url", json{{"url", 5}})),
              "invalid args `url` for command `open_url`: invalid type: number, expected a string");
    EXPECT_EQ(app.opened_urls(), (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com"}));
    app.fail_open_url("no browser");
    EXPECT_EQ(failure(call(app, "plugin:opener|open_url", json{{"url", "https://example.com/b"}})), "no browser");
}

// The default check accepts only the main window at the local page uri. Other hosts, other
// schemes, an http localhost address and meet windows are refused, even meet windows showing the
// local page. The args carry both event and url, so a refusal cannot come from missing arguments.
TEST(CallCheck, RefusesShellCommandsOutsideMainAndEverythingFromRemotePages) {
    MemoryApp app;
    int handled = 0;
    app.set_command_handler([&](App&, const Call&, Reply reply) {
        ++handled;
        reply.ok();
    });
    struct Case {
        const char* cmd;
        const char* window;
        const char* uri;
    };
    const Case refused[] = {
        {"get_state", "main", "https://evil.example/"},
        {"get_state", "main", "tolvan://evil/index.html"},
        {"get_state", "meet-abc", "https://meet.corvath.example/m/abc"},
        {"plugin:event|listen", "meet-abc", "https://meet.corvath.example/m/abc"},
        {"plugin:event|listen", "meet-abc", "tolvan://localhost/index.html"},
        {"plugin:opener|open_url", "meet-abc", "tolvan://localhost/index.html"},
        {"plugin:opener|open_url", "main", "http://localhost:4101/"},
        {"plugin:nothing|x", "main", "https://evil.example/"},
    };
    // The counters below stay empty, showing the refusal happens before the handler or any plugin
    // runs.
    for (const auto& c : refused) {
        EXPECT_EQ(failure(call(app, c.cmd, json{{"event", "x"}, {"url", "https://a.example"}}, c.window, c.uri)),
                  std::string("Command ") + c.cmd + " not allowed by ACL")
            << c.window << " " << c.uri;
    }
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(app.opened_urls().empty());
    EXPECT_TRUE(app.listeners().empty());
    EXPECT_TRUE(call(app, "get_state"));
    EXPECT_EQ(handled, 1);
}

// set_call_check replaces the default check entirely. The custom check's string becomes the
// failure text, and returning nullopt lets even a remote-page call through to routing, where
// get_state without a handler is not found.
TEST(CallCheck, CanBeReplaced) {
    MemoryApp app;
    app.set_call_check([](const CallContext& ctx) -> std::optional<std::string> {
        if (ctx.call.cmd == "levels") return std::string("no");
        return std::nullopt;
    });
    EXPECT_EQ(failure(call(app, "levels")), "no");
    EXPECT_EQ(failure(call(app, "get_state", json::object(), "meet-x", "https://x.example/")),
              "Command get_state not found");
}

// An exception from the handler becomes an error carrying its what() text, so the future still
// completes.
TEST(CallRouting, AThrowingHandlerStillAnswers) {
    MemoryApp app;
    app.set_command_handler([](App&, const Call&, Reply) { throw std::runtime_error("boom"); });
    EXPECT_EQ(failure(call(app, "get_state")), "boom");
}

// Copies of a Reply share one settled state. The first answer is delivered even from another
// thread, and later ok or err calls are ignored.
TEST(Reply, AnsweredOnceFromAnyThread) {
    std::vector<std::string> delivered;
    std::mutex m;
    Reply r([&](Result<tolvan::util::json::Record> out) {
        std::lock_guard lock(m);
        delivered.push_back(out ? out->dump() : "err:" + out.error().full_text());
    });
    std::thread t([r] { r.ok(json{{"a", 1}}); });
    t.join();
    r.err("late");
    r.ok(2);
    EXPECT_TRUE(r.settled());
    EXPECT_EQ(delivered, (std::vector<std::string>{"{\"a\":1}"}));
}

// When the last copy goes away unanswered, the callback gets an error with kNoReplyText. A handler
// that forgets to answer still settles the page's call this way.
TEST(Reply, DroppedUnansweredRejects) {
    std::optional<Result<tolvan::util::json::Record>> got;
    {
        Reply r([&](Result<tolvan::util::json::Record> out) { got = std::move(out); });
        Reply copy = r;  // the last copy going away is what counts
    }
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().full_text(), kNoReplyText);
}

// The handler returns without answering, and the copied reply is answered later on a worker
// thread. invoke's future completes then, with 21 doubled to 42.
TEST(Reply, ALaterAnswerFromAnotherThreadReachesThePage) {
    MemoryApp app;
    std::thread worker;
    app.set_command_handler([&](App&, const Call& c, Reply reply) {
        worker = std::thread([reply, c] { reply.ok(c.args.value("n", 0) * 2); });
    });
    auto f = app.invoke("double", json{{"n", 21}});
    worker.join();
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
}

}  // namespace
