// What an end-to-end test of the real program stands on: a home folder like a
// user's (with a default web browser that consents to whatever it is shown),
// the fake services on 127.0.0.1 handed to the program through its test-build
// environment, the program started with automation and driven through
// WebKitWebDriver, notifications watched on the bus, and a clean stop by pid.
#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/services/fake_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace tolvan::e2e {

using namespace std::chrono_literals;

using test::free_port;
using test::poll;

// A fresh user's home: HOME and the XDG folders, all empty but for the default
// web browser, a desktop entry for x-scheme-handler/https and http that runs
// our consenting browser, which records every link it is given.
class TestHome {
public:
    TestHome();

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path data_home() const { return dir_ / "data"; }
    std::filesystem::path config_home() const { return dir_ / "config"; }
    std::filesystem::path cache_home() const { return dir_ / "cache"; }
    // The program's data folder: <XDG_DATA_HOME>/<application identifier>.
    std::filesystem::path data_dir() const;
    std::filesystem::path meetings_dir() const { return data_dir() / "meetings"; }

    // Every link the browser was given so far, in order.
    std::vector<std::string> browser_visits() const;
    // The environment that puts a process into this home.
    std::map<std::string, std::string> env() const;
    // A file in the home for a test's own output ("driver.err", ...).
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

private:
    test::TempDir dir_;
};

// Where the program asks the calendar service for the upcoming events.
inline constexpr const char* kCalendarPath = "/api/intelligence/calendar/upcoming";

// The maker's services, faked on 127.0.0.1: each is a plain FakeServer to
// which a scenario adds the routes it needs (or the shared fakes add theirs).
struct Services {
    Services();
    explicit Services(const test::TestCertificate& tls);

    test::FakeServer identity;
    test::FakeServer calendar;
    test::FakeServer meetings;
    test::FakeServer models;
    std::optional<std::filesystem::path> ca_file;  // set with TLS

    // TOLVAN_TEST_* variables pointing the program at these services.
    std::map<std::string, std::string> env() const;
    // Every request any of the four received.
    std::vector<test::RecordedRequest> all_requests() const;
};

// A PNG decoded far enough to tell a drawn window from a blank one.
struct ImageSummary {
    int width = 0;
    int height = 0;
    std::size_t colours = 0;      // distinct RGB values
    double dominant_share = 1.0;  // share of the pixels of the commonest colour
    // Several distinct colours, and no one colour covering almost everything.
    bool has_content() const { return width > 0 && colours >= 8 && dominant_share < 0.97; }
};
std::optional<ImageSummary> summarize_png(const std::string& png_bytes);

// The program started by WebKitWebDriver with automation allowed, and a
// WebDriver session on its main window.
class App {
public:
    struct Options {
        std::map<std::string, std::string> env;  // added to the home's and the services' environment
        std::string tag = "app";                  // names its output files in the home
    };
    App(const TestHome& home, Options options);
    ~App();  // stop()
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Starts the driver and opens the session (which starts the program).
    // False, with the reason in error(), when either fails.
    bool start();
    const std::string& error() const { return error_; }
    pid_t pid() const { return app_pid_; }
    bool running() const;
    // The program's standard error so far.
    std::string stderr_text() const;

    // WebDriver commands. A reply is the "value" member; nullopt when the
    // request failed or WebDriver answered an error.
    std::optional<nlohmann::json> execute(const std::string& script, nlohmann::json args = nlohmann::json::array());
    std::optional<nlohmann::json> execute_async(const std::string& script,
                                                nlohmann::json args = nlohmann::json::array());
    // Calls a command through the page's bridge: {"ok", reply} or {"err", text}.
    std::pair<std::string, nlohmann::json> invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
    std::optional<std::string> find(const std::string& css);  // the element id
    std::vector<std::string> find_all(const std::string& css);
    bool click(const std::string& css);
    std::optional<std::string> text(const std::string& css);
    // Waits until an element matches (and, when given, its text contains `contains`).
    bool wait_for(const std::string& css, std::chrono::milliseconds bound, const std::string& contains = "");
    std::optional<std::string> title();
    // The window's content as PNG bytes.
    std::optional<std::string> screenshot();
    // Saves a screenshot to `file` and summarises it. A screen that has just
    // been put in the page may not be painted yet: the snapshot is taken again
    // until it has content or `bound` passes (the last one is kept).
    std::optional<ImageSummary> screenshot_to(const std::filesystem::path& file,
                                              std::chrono::milliseconds bound = std::chrono::seconds(5));

    // Sends a signal to the program (SIGKILL for a crash).
    void kill(int signal);
    // Waits for the program to end; true when it has.
    bool wait_gone(std::chrono::milliseconds bound) const;
    // Ends the session and the driver, then the program if it still runs, each by pid.
    void stop();

private:
    bool start_once();
    std::optional<nlohmann::json> request(const std::string& method, const std::string& path,
                                          const nlohmann::json* body);

    const TestHome& home_;
    Options options_;
    std::unique_ptr<test::ChildProcess> driver_;
    int port_ = 0;
    std::string session_;
    pid_t app_pid_ = -1;
    std::string error_;
    std::string last_reply_;
};

// Watches the session bus for notifications with dbus-monitor.
class NotificationWatch {
public:
    explicit NotificationWatch(const TestHome& home);
    ~NotificationWatch();
    // The monitor's output so far.
    std::string text() const;
    // How many Notify calls carried `summary` (in any of their texts) so far.
    int count(const std::string& summary) const;
    bool wait_for(const std::string& summary, std::chrono::milliseconds bound) const;

private:
    std::filesystem::path out_;
    std::unique_ptr<test::ChildProcess> monitor_;
};

}  // namespace tolvan::e2e
