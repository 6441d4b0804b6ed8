// The program itself, started as a user starts it, in the test session: its
// window and page, the tray menu over D-Bus, quitting, a second copy, a start
// without a display, and WebKitWebDriver driving the window of a test build.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "integration/shell/tray_host.h"
#include "integration/shell/x11_window.h"
#include "lib/single_instance.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace {

using tolvan::test::free_port;
using tolvan::test::poll;

using namespace std::chrono_literals;
using tolvan::test::ChildProcess;
using tolvan::test::TempDir;
using nlohmann::json;

// The program's identifier, which names its folder under the data home.
const std::string kIdentifier = "com.tolvan.meet";

// Each test gets its own temporary home, so every program it starts sees a fresh user's folders.
class Program : public ::testing::Test {
protected:
    TempDir home;

    std::filesystem::path data_dir() const { return home / "data" / kIdentifier; }

    // The environment of a fresh user: empty data, config and cache folders.
    std::map<std::string, std::string> fresh_env() const {
        std::map<std::string, std::string> env = {
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"MESA_SHADER_CACHE_DISABLE", "true"},
        };
        // Reuses the session's GStreamer registry, as PrivateXdg does for the in-process tests.
        if (const char* session = std::getenv("TOLVAN_TEST_ENV_DIR")) {
            env["GST_REGISTRY"] = (std::filesystem::path(session) / "gst-registry.bin").string();
        }
        return env;
    }

    // Extra variables override the fresh ones and unset ones are removed. The tag names the output
    // files, so a second copy keeps its own logs.
    std::unique_ptr<ChildProcess> start(std::map<std::string, std::string> extra = {},
                                        std::vector<std::string> unset = {}, const std::string& tag = "first") {
        auto env = fresh_env();
        for (auto& [k, v] : extra) env[k] = v;
        return std::make_unique<ChildProcess>(ChildProcess::Options{
            {TOLVAN_MEET_BINARY}, env, std::move(unset), home / (tag + ".out"), home / (tag + ".err")});
    }

    // Empty if the program has not yet written its stderr file.
    std::string err(const std::string& tag = "first") const {
        return std::filesystem::exists(home / (tag + ".err")) ? tolvan::test::read_file(home / (tag + ".err")) : "";
    }
};

TEST_F(Program, OpensItsWindowWithThePageOnAFreshDataFolder) {
    tolvan::test::XDisplay x;
    ASSERT_TRUE(x.ok());
    auto app = start();
    std::optional<tolvan::test::XWindowInfo> main;
    // The predicate stores the window it found, so main can be used after the loop.
    ASSERT_TRUE(poll([&] { return (main = x.window_titled(app->pid(), "Tolvan Meet")) && main->viewable; }, 20s))
        << err();
    EXPECT_EQ(main->width, 460);
    EXPECT_EQ(main->height, 680);
    // The web view has drawn the page: its own style (not the black of an
    // unpainted window, not the white of an empty view) or, once the page has
    // something to show, its content.
    std::optional<tolvan::test::XDisplay::Shot> shot;
    EXPECT_TRUE(poll(
        [&] {
            shot = x.screenshot(main->id);
            if (!shot) return false;
            // Either many colours with none covering 98% of the window, or one main colour that is
            // neither black nor white, counts as drawn.
            const bool content = shot->colours() > 8 && shot->dominant_share() < 0.98;
            const bool styled = shot->dominant() != 0x000000 && shot->dominant() != 0xFFFFFF;
            return content || styled;
        },
        20s))
        << "dominant colour " << std::hex << (shot ? shot->dominant() : 0);
    EXPECT_TRUE(app->running()) << err();
    EXPECT_TRUE(std::filesystem::is_directory(data_dir()));
    // A running copy holds the lock file in its data folder.
    EXPECT_TRUE(std::filesystem::exists(tolvan::lib::instance_lock_path(data_dir())));
}

TEST_F(Program, TrayMenuOverDbusAndQuitWhileABlockingJobRuns) {
    tolvan::test::TrayHost tray;
    ASSERT_TRUE(tray.ok()) << "could not own org.kde.StatusNotifierWatcher";
    // This variable makes the program start a job that never ends, so the test can show Quit does
    // not wait for it.
    auto app = start({{"TOLVAN_TEST_BLOCKING_JOB", "1"}});
    ASSERT_TRUE(tray.wait_for_item(app->pid(), 20s)) << err();
    EXPECT_EQ(tray.item_property("Id"), "tolvan");
    EXPECT_EQ(tray.item_property("Title"), "Tolvan Meet");

    auto entries = tray.menu();
    ASSERT_EQ(entries.size(), 4u);
    const char* labels[] = {"Open Tolvan Meet", "Record a call\xE2\x80\xA6", "Stop recording", "Quit"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].label, labels[i]);
        EXPECT_EQ(entries[i].type, "");  // no separators
        EXPECT_TRUE(entries[i].enabled);
        EXPECT_TRUE(entries[i].visible);
    }
    // The other items do their work and leave the program running.
    EXPECT_TRUE(tray.click(entries[0].id));
    EXPECT_TRUE(tray.click(entries[1].id));
    EXPECT_TRUE(tray.click(entries[2].id));
    // An empty wait result means the process is still running after 500 ms.
    EXPECT_FALSE(app->wait(500ms)) << err();

    // "Quit" ends the process at once with status 0, although a job that
    // never ends is running on the blocking pool. (The process may be gone
    // before it answers the click.)
    (void)tray.click(entries[3].id);
    auto status = app->wait(10s);
    ASSERT_TRUE(status) << "still running after Quit\n" << err();
    EXPECT_EQ(*status, 0) << err();
}

TEST_F(Program, ASecondCopyShowsTheFirstAndExits) {
    tolvan::test::XDisplay x;
    ASSERT_TRUE(x.ok());
    auto first = start();
    std::optional<tolvan::test::XWindowInfo> main;
    ASSERT_TRUE(poll([&] { return (main = x.window_titled(first->pid(), "Tolvan Meet")) && main->viewable; }, 20s))
        << err();
    // The second copy reaches the first through this socket, so the test waits for it to exist.
    ASSERT_TRUE(poll([&] { return std::filesystem::exists(tolvan::lib::instance_socket_path(data_dir())); }, 10s));
    // Hidden, as if the user had put it away.
    x.unmap(main->id);
    // Unmapping is asynchronous, so the test waits until the window is reported as not viewable.
    ASSERT_TRUE(poll([&] { return !x.window_titled(first->pid(), "Tolvan Meet")->viewable; }, 5s));

    auto second = start({}, {}, "second");
    auto status = second->wait(15s);
    ASSERT_TRUE(status) << err("second");
    EXPECT_EQ(*status, 0) << err("second");
    // The second copy exits with status 0 without ever mapping a window.
    EXPECT_TRUE(x.windows_of(second->pid()).empty());
    // The first copy runs on and has brought its window back.
    EXPECT_TRUE(first->running()) << err();
    EXPECT_TRUE(poll([&] { return x.window_titled(first->pid(), "Tolvan Meet")->viewable; }, 10s));
}

TEST_F(Program, ClosingTheLastWindowEndsTheProgram) {
    tolvan::test::XDisplay x;
    ASSERT_TRUE(x.ok());
    auto app = start();
    std::optional<tolvan::test::XWindowInfo> main;
    ASSERT_TRUE(poll([&] { return (main = x.window_titled(app->pid(), "Tolvan Meet")) && main->viewable; }, 20s))
        << err();
    x.close(main->id);
    auto status = app->wait(10s);
    ASSERT_TRUE(status) << err();
    EXPECT_EQ(*status, 0) << err();
}

TEST_F(Program, WithoutADisplayItSaysItNeedsOneAndFails) {
    // With both display variables removed, the program must fail and say why.
    auto app = start({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    auto status = app->wait(20s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    const std::string text = err();
    EXPECT_NE(text.find("error while running Tolvan Meet"), std::string::npos) << text;
    EXPECT_NE(text.find("DISPLAY"), std::string::npos) << text;
}

TEST_F(Program, WebDriverDrivesTheMainWindowOfATestBuild) {
    const int port = free_port();
    auto env = fresh_env();
    // Set on the driver's environment, so the program it launches inherits it along with the fresh
    // folders.
    env["TOLVAN_TEST_ALLOW_AUTOMATION"] = "1";
    ChildProcess driver({{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)},
                         env,
                         {},
                         home / "driver.out",
                         home / "driver.err"});
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(30, 0);
    // The driver is ready once /status answers at all.
    ASSERT_TRUE(poll([&] { return static_cast<bool>(http.Get("/status")); }, 10s));

    // Tells the driver which binary to launch and to pass --automation.
    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", TOLVAN_MEET_BINARY}, {"args", {"--automation"}}}}}}}}};
    auto created = http.Post("/session", caps.dump(), "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << tolvan::test::read_file(home / "driver.err");
    const std::string session = json::parse(created->body)["value"]["sessionId"];
    const std::string base = "/session/" + session;

    auto title = http.Get(base + "/title");
    ASSERT_TRUE(title);
    EXPECT_EQ(json::parse(title->body)["value"], "Tolvan Meet");
    auto url = http.Get(base + "/url");
    ASSERT_TRUE(url);
    EXPECT_EQ(json::parse(url->body)["value"], "tolvan://localhost/index.html");
    // In an async script the last argument is the completion callback, and the invoke result or
    // error is handed to it.
    json script = {{"script",
                    "const done = arguments[arguments.length - 1];"
                    "window.__TOLVAN__.invoke('no_such_command', {}).then(v => done(['ok', v]), e => done(['err', e]));"},
                   {"args", json::array()}};
    auto answer = http.Post(base + "/execute/async", script.dump(), "application/json");
    ASSERT_TRUE(answer);
    // The page's bridge works under automation: an unknown command comes back as the handler's
    // not-found error.
    EXPECT_EQ(json::parse(answer->body)["value"], json::array({"err", "Command no_such_command not found"}))
        << answer->body;
    (void)http.Delete(base);
}

}  // namespace
