// The real shell in this process under the test session's X display: the
// window from the configuration, the page under its policy, the bridge,
// events, navigation, room windows and the call check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "integration/shell/shell_fixture.h"
#include "platform/shell/plugins.h"

namespace {

using namespace tolvan::platform::shell;
using namespace std::chrono_literals;
using nlohmann::json;
using tolvan::Result;

// Fixture for the shell tests: each test builds its own GtkApp with a command handler that records
// every call reaching it, so tests can check both the page's answers and whether the handler ran
// at all.
class GtkShell : public ::testing::Test {
protected:
    tolvan::test::PrivateXdg xdg;  // first: before GLib reads the folders
    // Counts calls that got past the shell's checks into the handler; tests compare it with 0 to
    // prove a caller was refused before any command ran.
    std::atomic<int> handled{0};
    // Guards `calls`, which the handler fills and the test body reads.
    std::mutex calls_mutex;
    std::vector<Call> calls;
    // Threads started by the "later" command; each one answers its reply on its own after a pause.
    std::vector<std::thread> workers;

    // A joinable std::thread that is destroyed ends the program, so every worker is joined here
    // before the fixture goes away.
    ~GtkShell() override {
        for (auto& w : workers) w.join();
    }

    // Builds the shell but does not start it. On failure it records a non-fatal test failure with
    // the error text and returns nullptr.
    std::unique_ptr<GtkApp> make(ShellContext ctx = tolvan::test::fixture_context(), std::string media_origin = "") {
        GtkApp::Options o;
        o.context = std::move(ctx);
        o.plugins = {opener_plugin(), notification_plugin(), updater_plugin(), process_plugin()};
        o.media_origin = std::move(media_origin);
        // Every command goes through here: "echo" answers with its arguments, "fail" with an error
        // text, "later" from another thread, and anything else with a not-found error.
        o.command_handler = [this](App&, const Call& c, Reply reply) {
            ++handled;
            {
                std::lock_guard lock(calls_mutex);
                calls.push_back(c);
            }
            if (c.cmd == "echo") return reply.ok(c.args);
            if (c.cmd == "fail") return reply.err("Sign in first.");
            // The reply and the call are copied into the worker, which answers about 50 ms later;
            // the handler returns without answering, which shows a reply need not be given on the
            // handler's own thread.
            if (c.cmd == "later") {
                workers.emplace_back([reply, c] {
                    std::this_thread::sleep_for(50ms);
                    reply.ok(json{{"later", c.args}});
                });
                return;
            }
            reply.err("Command " + c.cmd + " not found");
        };
        auto app = GtkApp::create(std::move(o));
        EXPECT_TRUE(app) << (app ? "" : app.error().full_text());
        return app ? std::move(*app) : nullptr;
    }

    // Starts the app and waits for the main page to load. Failures are EXPECTs, so the test goes
    // on and reports what follows.
    static std::unique_ptr<GtkApp> started(std::unique_ptr<GtkApp> app) {
        auto r = app->start();
        EXPECT_TRUE(r) << (r ? "" : r.error().full_text());
        EXPECT_TRUE(app->wait_loaded("main"));
        return app;
    }

    // Runs the body in the labelled window and returns its JSON result; on error it returns the
    // string "<failed>", so a following comparison fails instead of the test crashing.
    static json eval(GtkApp& app, const std::string& body, const std::string& label = "main") {
        auto r = app.evaluate(label, body);
        EXPECT_TRUE(r) << (r ? "" : r.error().full_text()) << "\n" << body;
        return r ? *r : json("<failed>");
    }
};

TEST_F(GtkShell, MainWindowFollowsTheConfiguration) {
    auto app = started(make());
    // The window's size can arrive after the page has loaded, so the loop is pumped until the
    // width matches.
    ASSERT_TRUE(app->pump_until([&] { return app->window_state("main")->width == 460; }, 10s));
    auto s = *app->window_state("main");
    EXPECT_EQ(s.title, "Tolvan Meet");
    EXPECT_EQ(s.width, 460);
    EXPECT_EQ(s.height, 680);
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.resizable);
    EXPECT_TRUE(s.decorated);
    EXPECT_TRUE(s.deletable);
    EXPECT_TRUE(s.accept_focus);
    EXPECT_FALSE(s.maximized);
    EXPECT_FALSE(s.skip_taskbar);
    EXPECT_TRUE(s.has_icon);
    EXPECT_TRUE(s.has_bridge);
    EXPECT_TRUE(s.javascript_enabled);
    EXPECT_FALSE(s.developer_extras);
    // Painted without the compositor: it cost most of a core on software GL.
    EXPECT_FALSE(s.accelerated_compositing);
    EXPECT_EQ(s.uri, "tolvan://localhost/index.html");

    // It cannot be made smaller than 380 x 520, and has no upper bound.
    app->resize_window("main", 100, 100);
    // The predicate is never true, so this only runs the main loop for 500 ms to let the window
    // manager apply the refused size.
    app->pump_until([] { return false; }, 500ms);
    s = *app->window_state("main");
    EXPECT_GE(s.width, 380);
    EXPECT_GE(s.height, 520);
    app->resize_window("main", 1300, 880);
    ASSERT_TRUE(app->pump_until([&] { return app->window_state("main")->width == 1300; }, 5s));
    EXPECT_EQ(app->window_state("main")->height, 880);
}

TEST_F(GtkShell, TheWindowShowsThePage) {
    auto app = started(make());
    // WebKit draws the page: the red meter of the fixture (inline size, colour
    // from the style sheet) on the page's background, with nothing else red.
    std::size_t red = 0, pixels = 0;
    // Retried for up to 15 s, because the first snapshots can be taken before WebKit has painted
    // the meter.
    ASSERT_TRUE(app->pump_until(
        [&] {
            auto shot = app->snapshot("main");
            if (!shot) return false;
            pixels = shot->pixels.size();
            // 0xC81E1E is rgb(200, 30, 30) from the fixture style sheet written in hex. The meter
            // is 123 x 40 = 4920 pixels, so an exact count shows it is fully drawn and nothing
            // else has that colour.
            red = static_cast<std::size_t>(std::count(shot->pixels.begin(), shot->pixels.end(), 0xC81E1Eu));
            return red == 123u * 40u;
        },
        15s))
        << red << " red pixels of " << pixels;
    // The snapshot covers the whole view at the configured 460 x 680, which is 312800 pixels.
    EXPECT_EQ(pixels, 460u * 680u);
}

TEST_F(GtkShell, PageRunsUnderItsPolicy) {
    auto app = started(make());
    // The module script sets the data attribute, so waiting on it makes sure the page's script has
    // run before its effects are checked.
    ASSERT_TRUE(app->pump_until(
        [&] {
            auto r = app->evaluate("main", "return document.body.dataset.moduleRan === '1'");
            return r && *r == true;
        },
        10s));
    // The module script ran; the inline script did not (no hash, no 'unsafe-inline').
    EXPECT_EQ(eval(*app, "return typeof window.inlineRan"), "undefined");
    // Inline styles apply (the meters need them) and so does the style sheet.
    EXPECT_EQ(eval(*app, "return getComputedStyle(document.getElementById('meter')).width"), "123px");
    EXPECT_EQ(eval(*app, "return getComputedStyle(document.getElementById('app')).color"), "rgb(1, 2, 3)");
    EXPECT_EQ(eval(*app, "return window.isSecureContext"), true);
    EXPECT_EQ(eval(*app, "return location.origin"), "tolvan://localhost");

    // The document's header is the configured policy with a script-src appended that allows 'self'
    // and the hash of the fixture script.
    const std::string expected_policy = std::string(tolvan::config::kContentSecurityPolicy) + "; script-src 'self' " +
                                        tolvan::test::sha256_hash_source(tolvan::test::kFixtureJs);
    EXPECT_EQ(eval(*app, "const r = await fetch('/index.html'); return r.headers.get('content-security-policy')"),
              expected_policy);
    // /settings is not in the page table, yet it is served the index page as HTML, so the page's
    // own routes load the same document.
    EXPECT_EQ(eval(*app, "const r = await fetch('/settings'); return [r.headers.get('content-type'), await r.text()]"),
              json::array({"text/html", tolvan::test::kFixtureHtml}));
    // A script asset gets its JavaScript type and no policy header; only the document carries the
    // policy.
    EXPECT_EQ(eval(*app,
                   "const r = await fetch('/assets/index-fixture.js');"
                   "return [r.headers.get('content-type'), r.headers.get('content-security-policy')]"),
              json::array({"text/javascript", nullptr}));
    // Nothing outside the page's own origin may be fetched.
    EXPECT_EQ(eval(*app, "try { await fetch('https://example.com/'); return 'fetched' } catch (e) { return 'refused' }"),
              "refused");
}

TEST_F(GtkShell, BridgeRoundTrip) {
    auto app = started(make());
    // Echo returns its arguments unchanged, nulls and nested arrays included; with no arguments
    // the handler sees an empty object.
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('echo', {a: [1, 'x'], b: null})"),
              (json{{"a", {1, "x"}}, {"b", nullptr}}));
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('echo')"), json::object());
    // An error reply rejects the promise with a plain string, not an Error object.
    EXPECT_EQ(eval(*app, "try { await window.__TOLVAN__.invoke('fail'); return 'resolved' }"
                         " catch (e) { return typeof e + ':' + e }"),
              "string:Sign in first.");
    EXPECT_EQ(eval(*app, "try { await window.__TOLVAN__.invoke('nope', {}); return 'resolved' } catch (e) { return e }"),
              "Command nope not found");
    // Answered later, from another thread.
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('later', {n: 2})"), (json{{"later", {{"n", 2}}}}));
    // The updater plugin refuses with its fixed unavailable text.
    EXPECT_EQ(eval(*app, "try { await window.__TOLVAN__.invoke('plugin:updater|check', {}) } catch (e) { return e }"),
              kUpdaterUnavailable);
    // The opener plugin refuses a file: URL and names it in the error.
    EXPECT_EQ(eval(*app, "try { await window.__TOLVAN__.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'}) }"
                         " catch (e) { return e }"),
              "Not allowed to open url file:///etc/passwd");
    {
        // ASSERT returns from the test inside this block; the lock_guard still releases the mutex.
        std::lock_guard lock(calls_mutex);
        ASSERT_FALSE(calls.empty());
        // Each recorded call is tagged with the label of the window it came from.
        for (const auto& c : calls) EXPECT_EQ(c.window, "main");
    }
    // The global cannot be replaced or changed by the page.
    EXPECT_EQ(eval(*app, "window.__TOLVAN__ = null; window.__TOLVAN__.invoke = null;"
                         "return [Object.isFrozen(window.__TOLVAN__), typeof window.__TOLVAN__.invoke]"),
              json::array({true, "function"}));
}

TEST_F(GtkShell, EventsReachTheListeningPageFromAnyThread) {
    auto app = started(make());
    // listen resolves with a number, the id the shell gives to the listener.
    EXPECT_TRUE(eval(*app, "window.got = []; return await window.__TOLVAN__.listen('meeting-updated', e => got.push(e))")
                    .is_number());
    // Emitting from a thread other than the main loop's; emit returns true even when no page
    // listens for the event.
    std::thread worker([&] {
        EXPECT_TRUE(app->emit("tray-record", nullptr));  // nobody listens for it
        EXPECT_TRUE(app->emit("meeting-updated", "7f1c"));
        EXPECT_TRUE(app->emit("meeting-updated", json{{"odd", "</script>\u2028"}}));
    });
    worker.join();
    // Only the two meeting-updated events reach the listener; the tray-record event is not
    // delivered.
    ASSERT_TRUE(app->pump_until([&] { return eval(*app, "return got.length") == 2; }, 5s));
    auto got = eval(*app, "return got");
    EXPECT_EQ(got[0]["event"], "meeting-updated");
    EXPECT_TRUE(got[0]["id"].is_number());
    EXPECT_EQ(got[0]["payload"], "7f1c");
    // A payload holding "</script>" and U+2028, text that matters when it is placed inside script,
    // arrives unchanged.
    EXPECT_EQ(got[1]["payload"], (json{{"odd", "</script>\u2028"}}));
    // A name with spaces is not a valid event name, so emit refuses it and returns false.
    EXPECT_FALSE(app->emit("not an event name", 1));
}

TEST_F(GtkShell, AReloadedPageStartsWithoutListeners) {
    auto app = started(make());
    eval(*app, "window.got = []; await window.__TOLVAN__.listen('meeting-updated', e => got.push(e)); return 1");
    // The reload is started from inside the evaluated script, so this call may return before the
    // old page is gone.
    eval(*app, "location.reload(); return 1");
    // Waiting first for the old global to vanish and then for the load ensures the listener below
    // is made on the new page.
    ASSERT_TRUE(app->pump_until([&] { return eval(*app, "return typeof window.got") == "undefined"; }, 5s));
    ASSERT_TRUE(app->wait_loaded("main"));
    // A listener of the new page after the reload receives; nothing queued for the old one arrives twice.
    eval(*app, "window.got = []; await window.__TOLVAN__.listen('meeting-updated', e => got.push(e)); return 1");
    EXPECT_TRUE(app->emit("meeting-updated", 1));
    // Only one delivery is expected: the listener of the page before the reload must not receive
    // it, and the event must not arrive twice.
    ASSERT_TRUE(app->pump_until([&] { return eval(*app, "return got.length") == 1; }, 5s));
}

TEST_F(GtkShell, MainStaysOnItsOwnOrigin) {
    tolvan::test::OutsideServer outside;
    auto app = started(make());
    // Three ways to leave the origin: a remote link, a file: URL and a new window. All three must
    // be refused.
    eval(*app, "location.href = '" + outside.url() + "'; return 1");
    eval(*app, "location.href = 'file:///etc/hostname'; return 1");
    eval(*app, "window.open('" + outside.url() + "'); return 1");
    // Never true, so this just pumps for 1 s to give the refused navigations time to take effect.
    app->pump_until([] { return false; }, 1s);
    EXPECT_EQ(eval(*app, "return location.href"), "tolvan://localhost/index.html");
    EXPECT_EQ(app->window_state("main")->uri, "tolvan://localhost/index.html");
    // window.open made no window; an unlabelled window would show up under the empty label.
    EXPECT_FALSE(app->has_window(""));
    // The page's own paths still load.
    eval(*app, "location.href = '/settings'; return 1");
    ASSERT_TRUE(app->pump_until([&] { return app->window_state("main")->uri == "tolvan://localhost/settings"; }, 5s));
}

TEST_F(GtkShell, RoomWindowsGetNoBridge) {
    tolvan::test::OutsideServer outside;
    auto app = started(make());
    // Opened from a worker thread, as a command task would.
    std::optional<Result<Window>> made;
    // create_window needs the main loop to run before it can finish, so the test pumps the loop
    // first and joins the worker only afterwards.
    std::thread worker([&] {
        // The fields are label, URL, title, width and height.
        made = app->create_window({"meet-abc_1", outside.url("/m/abc_1"), "Corvath Meet", 1100, 720});
    });
    ASSERT_TRUE(app->pump_until([&] { return made.has_value(); }, 10s));
    worker.join();
    ASSERT_TRUE(*made) << made->error().full_text();
    EXPECT_EQ((*made)->label(), "meet-abc_1");
    ASSERT_TRUE(app->wait_loaded("meet-abc_1"));
    EXPECT_TRUE(app->get_window("meet-abc_1"));
    auto s = *app->window_state("meet-abc_1");
    EXPECT_EQ(s.title, "Corvath Meet");
    EXPECT_FALSE(s.has_bridge);
    // A video call keeps WebKit's default drawing.
    EXPECT_TRUE(s.accelerated_compositing);
    EXPECT_EQ(s.uri, outside.url("/m/abc_1"));
    ASSERT_TRUE(app->pump_until([&] { return app->window_state("meet-abc_1")->width == 1100; }, 5s));
    EXPECT_EQ(app->window_state("meet-abc_1")->height, 720);
    EXPECT_EQ(eval(*app,
                   "return [typeof window.__TOLVAN__,"
                   " typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvan)]",
                   "meet-abc_1"),
              json::array({"undefined", "undefined"}));
    // No command from the room window reached the handler.
    EXPECT_EQ(handled, 0);

    // Labels are unique: a second window with the same label is refused with this text.
    auto again = app->create_window({"meet-abc_1", outside.url("/m/abc_1"), "Corvath Meet", 1100, 720});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full_text(), "a window with label `meet-abc_1` already exists");
    // A URL that does not parse, a file: URL, and a label with a space are each refused.
    EXPECT_FALSE(app->create_window({"meet-x", "not a url", "Corvath Meet", 1100, 720}));
    EXPECT_FALSE(app->create_window({"meet-y", "file:///etc/passwd", "Corvath Meet", 1100, 720}));
    EXPECT_FALSE(app->create_window({"meet z", outside.url(), "Corvath Meet", 1100, 720}));
    // A refused create leaves no window registered under its label.
    EXPECT_FALSE(app->get_window("meet-x"));
}

TEST_F(GtkShell, ARemotePageInMainCannotReachTheHandler) {
    tolvan::test::OutsideServer outside;
    // The main window is pointed at a page of the outside server instead of the application's own
    // page.
    auto app = started(make(tolvan::test::fixture_context(outside.url("/"))));
    EXPECT_EQ(app->window_state("main")->uri, outside.url("/"));
    // The bridge object is still injected here. Its commands are refused because the page is not
    // the application's own.
    EXPECT_EQ(eval(*app, "return typeof window.__TOLVAN__"), "object");
    EXPECT_EQ(eval(*app, "try { await window.__TOLVAN__.invoke('get_state', {}); return 'ran' } catch (e) { return e }"),
              "Command get_state not allowed by ACL");
    EXPECT_EQ(eval(*app, "try { await window.__TOLVAN__.listen('tray-record', () => {}); return 'ran' }"
                         " catch (e) { return e }"),
              "Command plugin:event|listen not allowed by ACL");
    // A raw message without the secret still gets an answer (an error text as the resolved value),
    // not a rejected promise, and the handler is never reached.
    EXPECT_EQ(eval(*app, "try { await window.webkit.messageHandlers.tolvan.postMessage('{\"cmd\":\"echo\"}');"
                         " return 'answered' } catch (e) { return 'x' }"),
              "answered");
    EXPECT_EQ(handled, 0);
}

// A frame of the page with an origin of its own (sandboxed, so opaque), whose
// script posts to the message handler directly, as any frame can.
const char* kFrameHtml = "<!doctype html><html><body><script src=\"frame.js\"></script></body></html>";
// The frame sends three raw messages: a plain echo, an echo with a forged 64-character secret, and
// an event listen. It then posts its origin, whether the bridge and the handler exist, and the
// answers to its parent.
const char* kFrameJs =
    "var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvan;\n"
    "function send(t) { return h.postMessage(t).then(String, function (e) { return 'rejected: ' + e; }); }\n"
    "var forged = '{\"cmd\":\"echo\",\"args\":{},\"secret\":\"' + '0'.repeat(64) + '\"}';\n"
    "Promise.all(h ? [send('{\"cmd\":\"echo\",\"args\":{\"n\":1}}'), send(forged),\n"
    "                 send('{\"cmd\":\"plugin:event|listen\",\"args\":{\"event\":\"x\",\"handler\":1}}')] : [])\n"
    "  .then(function (answers) {\n"
    "    parent.postMessage(JSON.stringify({origin: self.origin, bridge: typeof window.__TOLVAN__,\n"
    "                                       handler: !!h, answers: answers}), '*');\n"
    "  });\n";

TEST_F(GtkShell, AFrameOfAnotherOriginIsARemoteCaller) {
    auto ctx = tolvan::config::build_shell_context(
        tolvan::test::make_page_table({{"/index.html", tolvan::test::kFixtureHtml},
                                       {"/assets/index-fixture.js", tolvan::test::kFixtureJs},
                                       {"/assets/index-fixture.css", tolvan::test::kFixtureCss},
                                       {"/frame.html", kFrameHtml},
                                       {"/frame.js", kFrameJs}}));
    // 'self' is nothing to a document of an opaque origin: the frame's script
    // is let in by its scheme. The policy under test is the bridge's.
    ctx.config.security.csp = "default-src 'self' tolvan:; script-src 'self' tolvan:";
    auto app = started(make(std::move(ctx)));
    // Adds a script-only sandboxed iframe and waits for its report, or for a timeout text after 5
    // s.
    auto posted = eval(*app,
                       "const seen = new Promise(r => window.addEventListener('message', e => r(e.data), {once: true}));"
                       "const f = document.createElement('iframe');"
                       "f.setAttribute('sandbox', 'allow-scripts');"
                       "f.src = 'frame.html';"
                       "document.body.appendChild(f);"
                       "const late = new Promise(r => setTimeout(() => r('no message from the frame'), 5000));"
                       "return await Promise.race([seen, late]);");
    ASSERT_TRUE(posted.is_string());
    // Parsing without exceptions gives a non-object on bad text, which the next assertion reports
    // along with the raw string.
    auto got = json::parse(posted.get<std::string>(), nullptr, false);
    ASSERT_TRUE(got.is_object()) << posted;
    // A sandboxed document has an opaque origin, which is written as "null".
    EXPECT_EQ(got["origin"], "null");
    EXPECT_EQ(got["bridge"], "undefined");
    ASSERT_EQ(got["handler"], true) << got.dump();
    // Each answer is the raw JSON reply text. The forged secret is refused just like no secret at
    // all.
    EXPECT_EQ(got["answers"], (json{R"({"err":"Command echo not allowed by ACL"})",
                                    R"({"err":"Command echo not allowed by ACL"})",
                                    R"({"err":"Command plugin:event|listen not allowed by ACL"})"}));
    EXPECT_EQ(handled, 0);
    // The page's own bridge, beside the frame, is the local caller it always was.
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('echo', {n: 2})"), (json{{"n", 2}}));
    // Only the page's own invoke reached the handler.
    EXPECT_EQ(handled, 1);
}

TEST_F(GtkShell, EachLoadOfThePageHasASecretOfItsOwn) {
    auto app = started(make());
    // The shell's current bridge secret for the main page: 64 characters for each load.
    const std::string first = app->window_state("main")->bridge_secret;
    ASSERT_EQ(first.size(), 64u);
    // Sends a raw message with the given secret and parses the reply text into {ok: ...} or {err:
    // ...}.
    const auto post = [&](const std::string& secret) {
        return eval(*app, "return JSON.parse(await window.webkit.messageHandlers.tolvan.postMessage("
                          "'{\"cmd\":\"echo\",\"args\":{\"k\":1},\"secret\":\"" + secret + "\"}'))");
    };
    // The secret is what makes a message the page's own call.
    EXPECT_EQ(post(first), (json{{"ok", {{"k", 1}}}}));
    EXPECT_EQ(handled, 1);

    // Reloading from a timeout lets this eval return before the page unloads.
    eval(*app, "setTimeout(() => location.reload(), 0); return 1");
    // A new secret shows that the reloaded page has been set up.
    ASSERT_TRUE(app->pump_until([&] { return app->window_state("main")->bridge_secret != first; }, 10s));
    ASSERT_TRUE(app->wait_loaded("main"));
    const std::string second = app->window_state("main")->bridge_secret;
    EXPECT_EQ(second.size(), 64u);
    // The old page's secret is refused after the reload, and the handler is not reached.
    EXPECT_EQ(post(first), (json{{"err", "Command echo not allowed by ACL"}}));
    EXPECT_EQ(handled, 1);
    // The reloaded page's bridge carries the new one.
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('echo', {n: 3})"), (json{{"n", 3}}));
    EXPECT_EQ(post(second), (json{{"ok", {{"k", 1}}}}));
    // The bridge invoke and the post with the new secret each add one, so the count goes from 1 to
    // 3.
    EXPECT_EQ(handled, 3);
}

TEST_F(GtkShell, MalformedMessagesAreRefused) {
    auto app = started(make());
    // Text that is not JSON, a message that is an object instead of a string, and args given as an
    // array are each refused with the same error before any handler runs.
    EXPECT_EQ(eval(*app, "return JSON.parse(await window.webkit.messageHandlers.tolvan.postMessage('not json'))"),
              (json{{"err", "invalid command message"}}));
    EXPECT_EQ(eval(*app, "return JSON.parse(await window.webkit.messageHandlers.tolvan.postMessage({cmd: 'echo'}))"),
              (json{{"err", "invalid command message"}}));
    EXPECT_EQ(eval(*app, "return JSON.parse(await window.webkit.messageHandlers.tolvan.postMessage("
                         "'{\"cmd\":\"echo\",\"args\":[1]}'))"),
              (json{{"err", "invalid command message"}}));
    EXPECT_EQ(handled, 0);
}

TEST_F(GtkShell, CameraAndMicrophoneOnlyForTheMeetingsOrigin) {
    tolvan::test::OutsideServer outside;
    // The meetings service is 127.0.0.1 here; "localhost" is another origin on the same server.
    auto app = started(make(tolvan::test::fixture_context(), outside.origin()));
    const std::string other = "http://localhost:" + outside.origin().substr(outside.origin().rfind(':') + 1);
    // Both room windows are created here on the test's own thread.
    ASSERT_TRUE(app->create_window({"meet-own", outside.url("/m/own"), "Corvath Meet", 1100, 720}));
    ASSERT_TRUE(app->create_window({"meet-other", other + "/m/other", "Corvath Meet", 1100, 720}));
    ASSERT_TRUE(app->wait_loaded("meet-own"));
    ASSERT_TRUE(app->wait_loaded("meet-other"));
    const std::string ask =
        "try { const s = await navigator.mediaDevices.getUserMedia({audio: true});"
        " s.getTracks().forEach(t => t.stop()); return 'granted' } catch (e) { return e.name }";
    // Denied by name (NotAllowedError), not just missing devices, because this window is not on
    // the meetings origin.
    EXPECT_EQ(eval(*app, ask, "meet-other"), "NotAllowedError");
    // Granted, and the test session's sound server really delivers a stream.
    EXPECT_EQ(eval(*app, ask, "meet-own"), "granted");
    // The application's own page gets no camera or microphone either.
    EXPECT_EQ(eval(*app, ask), "NotAllowedError");
}

}  // namespace

namespace {

// The opener is checked end to end through the desktop's default handler, which is found through
// the private XDG folders this fixture set up.
TEST_F(GtkShell, OpenUrlHandsTheLinkToTheUsersDefaultProgram) {
    // A stand-in browser, registered as the default program for https links.
    const auto base = xdg.path();
    const auto opened = base / "opened.txt";
    const auto script = base / "fake-browser";
    // The script writes to a .tmp file and then renames it, so the file the test polls for only
    // ever shows up complete.
    tolvan::test::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".tmp' && mv '" +
                                         opened.string() + ".tmp' '" + opened.string() + "'\n");
    // owner_all makes the script executable for its owner.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(base / "data" / "applications");
    tolvan::test::write_file(base / "data" / "applications" / "tolvan-fake-browser.desktop",
                             "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + script.string() +
                                 " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
    tolvan::test::write_file(base / "config" / "mimeapps.list",
                             "[Default Applications]\nx-scheme-handler/https=tolvan-fake-browser.desktop\n");

    auto app = started(make());
    // Waits until the file holds exactly this URL, then removes it so the next wait starts from
    // nothing.
    auto wait_opened = [&](const std::string& url) {
        bool seen = app->pump_until(
            [&] { return std::filesystem::exists(opened) && tolvan::test::read_file(opened) == url; }, 10s);
        std::filesystem::remove(opened);
        return seen;
    };
    // The URL holds spaces, '&', ';' and "$(...)". It must reach the program as one argument,
    // unchanged, and no shell may run the command inside it.
    const std::string direct = "https://example.com/a?b=1&c=d e;$(touch /tmp/x)";
    ASSERT_TRUE(app->open_url(direct));
    EXPECT_TRUE(wait_opened(direct));
    // From the page, through the link opener.
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('plugin:opener|open_url', {url: 'https://example.com/p'})"),
              nullptr);
    EXPECT_TRUE(wait_opened("https://example.com/p"));
    // A scheme no program takes fails with the system's text.
    auto r = app->open_url("tolvan-nothing-opens-this:x");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().full_text().empty());
}

}  // namespace
