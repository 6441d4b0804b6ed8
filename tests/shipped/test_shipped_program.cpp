// The program users run (the Release build of scripts/build-program, which
// scripts/run starts), started as a user starts it in the test session.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <regex>

#include "integration/shell/tray_host.h"
#include "integration/shell/x11_window.h"
#include "lib/single_instance.h"
#include "shipped/shipped.h"
#include "support/waiting.h"

namespace tolvan::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Shipped : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        program = shipped_program(&problem);
        ASSERT_FALSE(program.empty()) << problem;
    }

    std::optional<XWindowInfo> shown_window(XDisplay& x, pid_t pid, std::chrono::milliseconds bound = 20s) {
        std::optional<XWindowInfo> main;
        if (!poll([&] { return (main = x.window_titled(pid, "Tolvan Meet")) && main->viewable; }, bound)) {
            return std::nullopt;
        }
        return main;
    }

    std::filesystem::path program;
    FreshUser user;
};

TEST_F(Shipped, StartsOnAFreshHomeWithItsWindowTrayAndDataFolder) {
    XDisplay x;
    ASSERT_TRUE(x.ok());
    TrayHost tray;
    ASSERT_TRUE(tray.ok()) << "could not own org.kde.StatusNotifierWatcher";
    ASSERT_FALSE(std::filesystem::exists(user.data_dir()));

    auto app = user.start();
    auto main = shown_window(x, app->pid());
    ASSERT_TRUE(main) << user.err();
    EXPECT_EQ(main->width, 460);
    EXPECT_EQ(main->height, 680);

    ASSERT_TRUE(tray.wait_for_item(app->pid(), 20s)) << user.err();
    auto entries = tray.menu();
    ASSERT_EQ(entries.size(), 4u);
    const char* labels[] = {"Open Tolvan Meet", "Record a call\xE2\x80\xA6", "Stop recording", "Quit"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(entries[i].label, labels[i]);

    struct stat st{};
    ASSERT_EQ(::stat(user.data_dir().c_str(), &st), 0) << user.err();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(app->running()) << user.err();
}

TEST_F(Shipped, TheTraysQuitEndsItWithStatusZero) {
    XDisplay x;
    ASSERT_TRUE(x.ok());
    TrayHost tray;
    ASSERT_TRUE(tray.ok());
    auto app = user.start();
    ASSERT_TRUE(shown_window(x, app->pid())) << user.err();
    ASSERT_TRUE(tray.wait_for_item(app->pid(), 20s)) << user.err();
    auto entries = tray.menu();
    ASSERT_EQ(entries.size(), 4u);
    ASSERT_EQ(entries[3].label, "Quit");
    (void)tray.click(entries[3].id);  // the process may be gone before it answers
    auto status = app->wait(10s);
    ASSERT_TRUE(status) << "still running after Quit\n" << user.err();
    EXPECT_EQ(*status, 0) << user.err();
}

TEST_F(Shipped, ASecondStartShowsTheFirstCopysWindowAndExitsZero) {
    XDisplay x;
    ASSERT_TRUE(x.ok());
    auto first = user.start();
    auto main = shown_window(x, first->pid());
    ASSERT_TRUE(main) << user.err();
    ASSERT_TRUE(poll([&] { return std::filesystem::exists(lib::instance_socket_path(user.data_dir())); }, 10s));
    x.unmap(main->id);  // put away, as a user might
    ASSERT_TRUE(poll([&] { return !x.window_titled(first->pid(), "Tolvan Meet")->viewable; }, 5s));

    auto second = user.start({}, {}, "second");
    auto status = second->wait(15s);
    ASSERT_TRUE(status) << user.err("second");
    EXPECT_EQ(*status, 0) << user.err("second");
    EXPECT_TRUE(x.windows_of(second->pid()).empty());
    EXPECT_TRUE(first->running()) << user.err();
    EXPECT_TRUE(poll([&] { return x.window_titled(first->pid(), "Tolvan Meet")->viewable; }, 10s));
}

// Started by WebKitWebDriver with --automation, the variable that lets a test
// build be driven, and another test variable that would rename its data folder.
struct DriverAttempt {
    bool window_shown = false;
    bool session_created = false;
    std::string answer;
    std::vector<std::filesystem::path> data_folders;
};

DriverAttempt drive(const std::filesystem::path& binary, std::chrono::milliseconds bound) {
    DriverAttempt out;
    FreshUser user;
    auto env = user.env();
    env["TOLVAN_TEST_ALLOW_AUTOMATION"] = "1";
    env["TOLVAN_TEST_APP_IDENTIFIER"] = "com.example.elsewhere";
    const int port = free_port();
    ChildProcess driver({{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)},
                         env,
                         {},
                         user.home() / "driver.out",
                         user.home() / "driver.err"});
    httplib::Client probe("127.0.0.1", port);
    if (!poll([&] { return static_cast<bool>(probe.Get("/status")); }, 10s)) {
        out.answer = "the driver did not start: " + read_file(user.home() / "driver.err");
        return out;
    }
    json caps = {{"capabilities",
                  {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", {"--automation"}}}}}}}}};
    auto session = std::async(std::launch::async, [&] {
        httplib::Client http("127.0.0.1", port);
        http.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(bound).count(), 0);
        auto r = http.Post("/session", caps.dump(), "application/json");
        return r ? std::make_pair(r->status, r->body) : std::make_pair(-1, std::string("no answer"));
    });

    // The program the driver started, found while the driver waits for it.
    XDisplay x;
    pid_t app = 0;
    out.window_shown = poll(
        [&] {
            for (pid_t child : children_of(driver.pid())) {
                auto w = x.window_titled(child, "Tolvan Meet");
                if (w && w->viewable) app = child;
            }
            return app != 0;
        },
        20s);
    auto [status, body] = session.get();
    out.session_created = status == 200;
    out.answer = std::to_string(status) + " " + body;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(user.home() / "data", ec)) {
        out.data_folders.push_back(e.path());
    }
    if (out.session_created) {
        httplib::Client http("127.0.0.1", port);
        (void)http.Delete("/session/" + json::parse(body)["value"]["sessionId"].get<std::string>());
    }
    // The driver does not end a program that never answered it.
    for (pid_t child : children_of(driver.pid())) ::kill(child, SIGKILL);
    return out;
}

TEST_F(Shipped, IgnoresEveryTestVariableAndCannotBeDriven) {
    // The same attempt drives a test build, so the attempt itself works.
    auto test_build = drive(TOLVAN_TEST_BUILD_PROGRAM, 30s);
    ASSERT_TRUE(test_build.session_created) << test_build.answer;
    ASSERT_EQ(test_build.data_folders.size(), 1u);
    EXPECT_EQ(test_build.data_folders[0].filename(), "com.example.elsewhere");

    auto shipped = drive(program, 15s);
    EXPECT_TRUE(shipped.window_shown);
    EXPECT_FALSE(shipped.session_created) << shipped.answer;
    // Its data folder keeps the compiled application identifier.
    ASSERT_EQ(shipped.data_folders.size(), 1u);
    EXPECT_EQ(shipped.data_folders[0].filename(), kIdentifier);

    // Not one name of a test variable is in the program.
    const std::string bytes = read_file(program);
    ASSERT_GT(bytes.size(), 1000000u);
    EXPECT_EQ(bytes.find("TOLVAN_TEST_"), std::string::npos);
}

// The program under test is the one the build script makes, configured with
// exactly the settings the script gives (read from the script, not copied).
TEST_F(Shipped, IsTheBuildOfTheScriptThatScriptsRunUses) {
    auto build = build_dir_of(program);
    ASSERT_TRUE(build) << program;
    const std::string cache = read_file(*build / "CMakeCache.txt");
    const std::string script = read_file(source_dir() / "scripts" / "build-program");
    std::regex define(R"(-D([A-Z_]+)=([A-Za-z0-9_]+))");
    int settings = 0;
    for (auto it = std::sregex_iterator(script.begin(), script.end(), define); it != std::sregex_iterator(); ++it) {
        ++settings;
        const std::string name = (*it)[1], value = (*it)[2];
        std::regex entry("(^|\n)" + name + ":[A-Z]+=" + value + "\n");
        EXPECT_TRUE(std::regex_search(cache, entry)) << name << " is not " << value << " in " << *build;
    }
    EXPECT_GE(settings, 3);
    EXPECT_NE(cache.find("CMAKE_BUILD_TYPE:STRING=Release\n"), std::string::npos);
    EXPECT_NE(cache.find("TOLVAN_WARNINGS_AS_ERRORS:BOOL=OFF\n"), std::string::npos);

    // Both commands build with the script and neither configures a build of its own for it.
    for (const char* command : {"run", "test"}) {
        const std::string text = read_file(source_dir() / "scripts" / command);
        EXPECT_NE(text.find("\"$root/scripts/build-program\""), std::string::npos) << command;
        EXPECT_EQ(text.find("-B build "), std::string::npos) << command;
        EXPECT_EQ(text.find("CMAKE_BUILD_TYPE=Release"), std::string::npos) << command;
    }
}

}  // namespace
}  // namespace tolvan::test
