// Notifications reach the session's notification server (dunst in the test
// session) with the body escaped; the traffic is read with dbus-monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/notify/libnotify_notifier.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tolvan::platform::notify::LibnotifyNotifier;
using tolvan::test::ChildProcess;

// Calls done right away and then every 20 ms. It returns false only after done has failed once the
// deadline has passed.
template <typename F>
bool poll(F done, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(Notifications, TheServerGetsTheTitleAndTheEscapedBody) {
    tolvan::test::TempDir dir;
    const auto log = dir / "monitor.txt";
    // The arguments are argv, extra environment, variables to unset, the stdout file and the
    // stderr file. The match rule keeps the log to Notify calls.
    ChildProcess monitor({{"/usr/bin/dbus-monitor", "--session",
                           "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                          {},
                          {},
                          log,
                          {}});
    // dbus-monitor reports its own name first once it is listening.
    ASSERT_TRUE(poll([&] { return tolvan::test::read_file(log).find("NameLost") != std::string::npos ||
                                  tolvan::test::read_file(log).find("NameAcquired") != std::string::npos; },
                     10s))
        << tolvan::test::read_file(log);

    LibnotifyNotifier notifier("Tolvan Meet");
    // The body has markup characters and quotes that the server must show as text.
    auto r = notifier.show({"Tolvan Meet", "<b>Q3</b> & \"co\" is starting. Record it?"});
    ASSERT_TRUE(r) << r.error().full_text();
    ASSERT_TRUE(poll([&] { return tolvan::test::read_file(log).find("Record it?") != std::string::npos; }, 10s));
    const std::string seen = tolvan::test::read_file(log);
    EXPECT_NE(seen.find("string \"Tolvan Meet\""), std::string::npos) << seen;
    // The body must reach the server with <, >, & and " turned into entities.
    EXPECT_NE(seen.find("&lt;b&gt;Q3&lt;/b&gt; &amp; &quot;co&quot; is starting. Record it?"), std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("<b>Q3"), std::string::npos) << seen;
}

}  // namespace

#include "integration/shell/shell_fixture.h"

namespace {

// The shell is created but not started; notify must return success without waiting for the server.
TEST(Notifications, TheShellHandsThemOverWithoutWaiting) {
    tolvan::test::PrivateXdg xdg;
    const auto log = xdg.path() / "monitor.txt";
    ChildProcess monitor({{"/usr/bin/dbus-monitor", "--session",
                           "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                          {},
                          {},
                          log,
                          {}});
    ASSERT_TRUE(poll([&] { return tolvan::test::read_file(log).find("NameAcquired") != std::string::npos ||
                                  tolvan::test::read_file(log).find("NameLost") != std::string::npos; },
                     10s));
    tolvan::platform::shell::GtkApp::Options o;
    o.context = tolvan::test::fixture_context();
    auto app = tolvan::platform::shell::GtkApp::create(std::move(o));
    ASSERT_TRUE(app);
    ASSERT_TRUE((*app)->notify("Tolvan Meet", "Standup <3 is starting. Record it?"));
    ASSERT_TRUE(poll([&] { return tolvan::test::read_file(log).find("Record it?") != std::string::npos; }, 10s));
    // The '<' in the body is sent as &lt;.
    EXPECT_NE(tolvan::test::read_file(log).find("Standup &lt;3 is starting. Record it?"), std::string::npos);
}

}  // namespace
