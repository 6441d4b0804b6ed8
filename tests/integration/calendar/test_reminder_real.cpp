// The program itself (the test build) pointed at the fake calendar, signed in
// through the session's keyring, driven by WebKitWebDriver: a call that is due
// raises one real notification whose body shows the title as text (seen on
// the bus with dbus-monitor), brings the hidden main window back, and reaches
// the page once as meeting-due.
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/services/calendar.h"
#include "fixtures/services/fake_server.h"
#include "integration/shell/x11_window.h"
#include "state/tokens.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "util/time.h"

namespace {

using tolvan::test::free_port;
using tolvan::test::poll;

using namespace std::chrono_literals;
using nlohmann::json;
using tolvan::test::ChildProcess;
using tolvan::test::read_file;

// Passed to the program as TOLVAN_TEST_APP_IDENTIFIER and used for the keyring entry below, so
// both name the same entry.
const std::string kIdentifier = "com.tolvan.meet.calendar-e2e";
// The token the keyring receives and that the calendar service is told to require.
const std::string kToken = "e2e-header.e2e-payload.e2e-signature";

// The program that WebKitWebDriver started: its child named tolvan-meet.
pid_t program_started_by(pid_t driver) {
    // Each numeric /proc entry has a stat line like "1234 (tolvan-meet) S 1200 ...": the name lies
    // between the first '(' and the last ')', then come the state and the parent pid. Returns -1
    // when no child of the driver has that name.
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Skips entries that are not process ids.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        // A process that ended after readdir leaves an empty line with no parentheses and is
        // skipped.
        if (open == std::string::npos || close == std::string::npos) continue;
        // Starts two characters past the last ')', after the space, so the state letter is read
        // first and then the parent pid.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // Only a direct child of the driver with exactly this name matches, and the first one
        // found wins.
        if (parent == driver && line.substr(open + 1, close - open - 1) == "tolvan-meet") {
            found = static_cast<pid_t>(std::stol(name));
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Each search resumes past the previous match, so matches never overlap: "aaaa" holds "aa"
    // twice.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// WebKitWebDriver with the program it starts. The driver may reach the program
// before its main window exists, and the session then fails with "session not
// created": such a start is tried afresh, a few times.
struct DrivenProgram {
    std::unique_ptr<ChildProcess> driver;
    std::unique_ptr<httplib::Client> http;
    // The session id from POST /session; stop deletes the session only when this is non-empty.
    std::string session;
    // The reason the last attempt failed, printed by the test when start fails.
    std::string error;

    // Makes up to three attempts. Only "session not created" or "no reply" lead to a retry; any
    // other error returns at once. stop clears the leftover driver and program before the next
    // attempt.
    bool start(const std::filesystem::path& home, const std::map<std::string, std::string>& env) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (start_once(home, env)) return true;
            if (error.find("session not created") == std::string::npos && error != "no reply") return false;
            stop();
        }
        return false;
    }

    bool start_once(const std::filesystem::path& home, const std::map<std::string, std::string>& env) {
        // Each attempt takes a fresh port, so a retry does not meet the previous driver's socket.
        const int port = free_port();
        driver = std::make_unique<ChildProcess>(ChildProcess::Options{
            {"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, env, {}, home / "driver.out",
            home / "driver.err"});
        http = std::make_unique<httplib::Client>("127.0.0.1", port);
        // Creating a session starts the program and waits for its window, which can take many
        // seconds.
        http->set_read_timeout(30, 0);
        // Any HTTP reply to /status counts; httplib's result is false only when no reply came, and
        // polling stops after 10 s.
        if (!poll([&] { return static_cast<bool>(http->Get("/status")); }, 10s)) {
            error = "WebKitWebDriver did not answer: " + read_file(home / "driver.err");
            return false;
        }
        const json caps = {
            {"capabilities",
             {{"alwaysMatch",
               {{"webkitgtk:browserOptions", {{"binary", TOLVAN_MEET_BINARY}, {"args", {"--automation"}}}}}}}}};
        // A missing reply (a timeout or a dropped connection) is recorded as "no reply", which
        // start retries.
        auto created = http->Post("/session", caps.dump(), "application/json");
        if (!created) {
            error = "no reply";
            return false;
        }
        if (created->status != 200) {
            // The driver's stderr is appended so that "session not created" can be found in either
            // text.
            error = created->body + read_file(home / "driver.err");
            return false;
        }
        // A WebDriver new-session reply holds the id under value.sessionId.
        session = json::parse(created->body)["value"]["sessionId"].get<std::string>();
        return true;
    }

    // Ends the session (its window closes and the program with it), then
    // whatever still runs: the program first, as the driver's end leaves it be.
    void stop() {
        if (!driver) return;
        if (!session.empty()) (void)http->Delete("/session/" + session);
        session.clear();
        // The program is looked up before the driver is released: once the driver has gone, the
        // program is no longer its child and would not be found.
        if (const pid_t program = program_started_by(driver->pid()); program > 0) ::kill(program, SIGKILL);
        driver.reset();
    }

    // Runs stop on scope exit as well, so a failed ASSERT still ends the driver and the program.
    ~DrivenProgram() { stop(); }
};

// The tokens of a signed-in user in the session's keyring, removed afterwards.
struct SignedIn {
    // Members are initialised in declaration order, so store exists before written uses it; the
    // tokens expire a day after now.
    std::unique_ptr<tolvan::platform::secrets::Store> store = tolvan::state::token_keychain_entry(kIdentifier);
    tolvan::Result<void> written = tolvan::state::write_token_entry(
        *store, tolvan::state::Tokens{kToken, std::nullopt, tolvan::util::unix_seconds_now() + 86'400});
    // Removes the entry on scope exit, even when assertions fail; the result of the removal is not
    // checked.
    ~SignedIn() { tolvan::state::delete_token_entry(*store); }
};

TEST(ReminderProgram, ADueCallIsAnnouncedOnceByNotificationWindowAndEvent) {
    tolvan::test::TempDir home;
    SignedIn signed_in;
    ASSERT_TRUE(signed_in.written) << signed_in.written.error().full_text();

    tolvan::test::FakeServer server;
    tolvan::test::FakeCalendarService calendar(server);
    // The program's checks get events only when they send the token written above.
    calendar.require_token(kToken);

    const auto monitor_log = home / "monitor.txt";
    // Records on the session bus every Notify call to the notifications interface, writing the
    // output to monitor_log.
    ChildProcess monitor({{"/usr/bin/dbus-monitor", "--session",
                           "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                          {},
                          {},
                          monitor_log,
                          {}});
    // dbus-monitor prints NameAcquired or NameLost once it is on the bus; waiting for them keeps a
    // notification from being sent before it listens.
    ASSERT_TRUE(poll([&] { return read_file(monitor_log).find("NameAcquired") != std::string::npos ||
                                  read_file(monitor_log).find("NameLost") != std::string::npos; },
                     10s));

    // The XDG directories under the temp home keep the program's data, config and cache apart from
    // the user's. The calendar is the fake server, identity points at an address nobody answers,
    // and reminder passes run every 300 ms instead of every 30 s.
    std::map<std::string, std::string> env = {
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"MESA_SHADER_CACHE_DISABLE", "true"},
        {"NO_AT_BRIDGE", "1"},
        {"TOLVAN_TEST_ALLOW_AUTOMATION", "1"},
        {"TOLVAN_TEST_APP_IDENTIFIER", kIdentifier},
        {"TOLVAN_TEST_CALENDAR_BASE_URL", server.base_url()},
        {"TOLVAN_TEST_IDENTITY_BASE_URL", "http://127.0.0.1:9"},
        {"TOLVAN_TEST_REMINDER_INTERVAL_MS", "300"},
    };
    // When TOLVAN_TEST_ENV_DIR is set, GStreamer's registry file is kept in that directory.
    if (const char* session = std::getenv("TOLVAN_TEST_ENV_DIR")) {
        env["GST_REGISTRY"] = (std::filesystem::path(session) / "gst-registry.bin").string();
    }
    DrivenProgram driven;
    ASSERT_TRUE(driven.start(home.path(), env)) << driven.error;
    httplib::Client& http = *driven.http;
    const std::string base = "/session/" + driven.session;
    // Runs a page script through the session with no arguments and gives back the reply's "value".
    // With no HTTP reply it gives the string "no answer", so the assertions show a readable value.
    const auto script = [&](const std::string& path, const std::string& body) {
        auto r = http.Post(base + path, json{{"script", body}, {"args", json::array()}}.dump(), "application/json");
        return r ? json::parse(r->body)["value"] : json("no answer");
    };

    // The page listens for meeting-due, as the real page does.
    ASSERT_EQ(script("/execute/async",
                     "const done = arguments[arguments.length - 1]; window.__due = [];"
                     "window.__TOLVAN__.listen('meeting-due', e => window.__due.push(e.payload))"
                     ".then(() => done('listening'), e => done('failed: ' + e));"),
              "listening");

    // The user has put the window away.
    pid_t program = -1;
    // Keeps the last pid found, which the window lookups below need.
    ASSERT_TRUE(poll([&] { return (program = program_started_by(driven.driver->pid())) > 0; }, 10s));
    tolvan::test::XDisplay x;
    ASSERT_TRUE(x.ok());
    std::optional<tolvan::test::XWindowInfo> main;
    // Waits up to 20 s for the program's window with that title to be mapped and viewable.
    ASSERT_TRUE(poll([&] { return (main = x.window_titled(program, "Tolvan Meet")) && main->viewable; }, 20s));
    // Unmapping hides the window; the reminder must bring it back.
    x.unmap(main->id);
    ASSERT_TRUE(poll([&] { return !x.window_titled(program, "Tolvan Meet")->viewable; }, 5s));

    // The checks run already (signed in, nothing due); now a call starts.
    ASSERT_TRUE(poll([&] { return calendar.requests_served() >= 2; }, 10s));
    // The event starts now in UTC, so the next pass finds it due.
    const std::string start = tolvan::util::format_calendar_time(tolvan::util::now_utc());
    // The title carries markup characters to show how the notification body escapes them.
    calendar.set_events_reply(json{{"events",
                                    {tolvan::test::FakeCalendarService::google_event(
                                        "e2e-1", "<b>Q3</b> & review", start, "", "https://acme.zoom.us/j/42")}}});

    // Waits up to 15 s for a Notify call whose arguments hold the body's closing words.
    ASSERT_TRUE(poll([&] { return read_file(monitor_log).find("Record it?") != std::string::npos; }, 15s))
        << read_file(monitor_log);
    EXPECT_TRUE(poll([&] { return x.window_titled(program, "Tolvan Meet")->viewable; }, 10s));

    // A few more checks find the same call and announce nothing more.
    const int served = calendar.requests_served();
    ASSERT_TRUE(poll([&] { return calendar.requests_served() >= served + 4; }, 15s));
    const std::string seen = read_file(monitor_log);
    EXPECT_EQ(count_of(seen, "is starting. Record it?"), 1u) << seen;
    // The application name appears as a string argument of the Notify call.
    EXPECT_NE(seen.find("string \"Tolvan Meet\""), std::string::npos) << seen;
    // The body reaches the bus with <, > and & as entities, so a notification server shows the
    // title as text, not markup.
    EXPECT_NE(seen.find("&lt;b&gt;Q3&lt;/b&gt; &amp; review is starting. Record it?"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("<b>Q3"), std::string::npos) << seen;

    // The page got the payload once, with the title unescaped, end null because the reply gave
    // none, and an empty attendees list.
    const json due = script("/execute/sync", "return window.__due;");
    ASSERT_TRUE(due.is_array()) << due.dump();
    ASSERT_EQ(due.size(), 1u) << due.dump();
    EXPECT_EQ(due[0], json({{"id", "e2e-1"},
                            {"title", "<b>Q3</b> & review"},
                            {"start", start},
                            {"end", nullptr},
                            {"joinUrl", "https://acme.zoom.us/j/42"},
                            {"platform", "zoom"},
                            {"attendees", json::array()}}));
}

}  // namespace
