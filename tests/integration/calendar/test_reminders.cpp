// The reminder loop with the in-memory shell, the fake calendar and a manual
// clock: what a pass announces, when it makes no request at all, and that
// nothing is announced twice.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar/event.h"
#include "calendar_test_app.h"
#include "lib/reminders.h"

namespace tolvan::lib {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeCalendarService;

// The clock starts at 09:59:30Z, so a pass right away runs then and the first
// pass of the loop at 10:00:00Z.
json due_event(const std::string& id, const std::string& title, const std::string& start = "2026-10-08T10:00:00Z",
               const std::string& link = "https://acme.zoom.us/j/1") {
    // An event with no end and a link; its default start of 10:00:00Z is due at 09:59:30 under the
    // default one-minute lead.
    return FakeCalendarService::google_event(id, title, start, "", link);
}

class Reminders : public ::testing::Test {
protected:
    test::CalendarTestApp t;

    // Wraps the events in an object under "events", the shape the fetch reads.
    void reply(json events) { t.calendar().set_events_reply(json{{"events", std::move(events)}}); }
    void pass() {
        // Runs one pass to completion on the runtime. The manual clock is not advanced, so every
        // pass in these tests runs at 09:59:30Z.
        t.rt().block_on([&] { return reminder_pass(t.app(), t.rt()); });
    }
    std::vector<std::string> announced_ids() {
        std::vector<std::string> ids;
        // An event whose payload has no id shows as "?".
        for (const auto& e : t.app().events()) ids.push_back(e.payload.value("id", "?"));
        return ids;
    }
    // Counts every request the server saw, one for each pass that fetched.
    int requests() { return static_cast<int>(t.server().requests().size()); }
};

TEST_F(Reminders, ADueCallIsAnnouncedOnceWithNotificationWindowAndEvent) {
    // The 12:00 event lies outside the one-minute lead and is ignored.
    reply({due_event("z1", "<b>Q3</b> & co"),
           FakeCalendarService::google_event("later", "Later", "2026-10-08T12:00:00Z", "", "https://zoom.us/j/2")});
    pass();
    ASSERT_EQ(t.app().notifications().size(), 1u);
    EXPECT_EQ(t.app().notifications()[0].title, "Tolvan Meet");
    EXPECT_EQ(t.app().notifications()[0].body, "<b>Q3</b> & co is starting. Record it?");
    // The main window is shown, unminimized and focused, in that order.
    EXPECT_EQ(t.app().window_ops(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    ASSERT_EQ(t.app().events().size(), 1u);
    EXPECT_EQ(t.app().events()[0].name, "meeting-due");
    EXPECT_EQ(t.app().events()[0].payload, json::parse(R"({"id":"z1","title":"<b>Q3</b> & co",
        "start":"2026-10-08T10:00:00Z","end":null,"joinUrl":"https://acme.zoom.us/j/1","platform":"zoom",
        "attendees":[]})"));
    {
        // reminded_events holds the announced ids. It is this set, not the start time, that
        // prevents a repeat.
        std::lock_guard lock(t.state().reminded_events_lock);
        EXPECT_EQ(t.state().reminded_events, (std::set<std::string>{"z1"}));
    }

    // Later passes fetch again but announce nothing more, even when the
    // service moves the event under the same id.
    pass();
    // The moved start, 10:00:20, is still within the lead, yet the id is already in the set.
    reply({due_event("z1", "<b>Q3</b> & co", "2026-10-08T10:00:20Z")});
    pass();
    // Each of the three passes fetched once, even though the later ones announced nothing.
    EXPECT_EQ(requests(), 3);
    EXPECT_EQ(t.app().notifications().size(), 1u);
    EXPECT_EQ(t.app().events().size(), 1u);
}

TEST_F(Reminders, TwoDueCallsAreAnnouncedOnePerPassEarlierFirst) {
    // Both are due: 09:59:30 plus one minute reaches 10:00:30 exactly. A pass announces only one
    // of them, the earlier start first, whatever the reply order.
    reply({due_event("second", "B", "2026-10-08T10:00:30Z"), due_event("first", "A", "2026-10-08T10:00:00Z")});
    pass();
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"first"}));
    pass();
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"first", "second"}));
    pass();
    // The third pass finds both ids already announced.
    EXPECT_EQ(announced_ids().size(), 2u);
}

TEST_F(Reminders, CorvathRoomsAndCallsWithoutALinkAreNeverAnnounced) {
    // Links on either of the config's meeting hosts and events with no link are skipped. An event
    // whose meetingUrl is present but empty, with no title, is still announced.
    reply({due_event("room", "Room", "2026-10-08T10:00:00Z", "https://meet.corvath.example/r/1"),
           due_event("room2", "Room 2", "2026-10-08T10:00:00Z", "https://corvath-meet.example/x"),
           FakeCalendarService::google_event("nolink", "No link", "2026-10-08T10:00:00Z"),
           json{{"id", "empty"}, {"start", "2026-10-08T10:00:00Z"}, {"meetingUrl", ""}}});
    pass();
    // The second pass shows that skipped events are not picked up later either.
    pass();
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"empty"}));
    ASSERT_EQ(t.app().notifications().size(), 1u);
    // Without a title the default one stands in the body.
    EXPECT_EQ(t.app().notifications()[0].body, "Meeting is starting. Record it?");
    EXPECT_EQ(t.app().events()[0].payload["joinUrl"], "");
    EXPECT_EQ(t.app().events()[0].payload["platform"], "other");
}

TEST_F(Reminders, NoRequestWhileRecordingWithAutoStartOffOrSignedOut) {
    reply({due_event("z1", "Call")});
    {
        std::lock_guard lock(t.state().recording_lock);
        // An active recording, set under its lock, makes a pass return before any request.
        t.state().recording.emplace();
    }
    pass();
    EXPECT_EQ(requests(), 0);
    {
        std::lock_guard lock(t.state().recording_lock);
        t.state().recording.reset();
    }
    // With auto-start off, a pass also returns before any request.
    t.set_auto_start(false);
    pass();
    EXPECT_EQ(requests(), 0);
    EXPECT_TRUE(t.app().events().empty());
    EXPECT_TRUE(t.app().notifications().empty());

    // Turned on again (as save_settings would): the next pass announces.
    t.set_auto_start(true);
    pass();
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"z1"}));
}

TEST(RemindersSignedOut, NoRequestAndNoLogLine) {
    // Signed out, there are no tokens in the keyring. A pass sends nothing and writes no log line,
    // so the token check comes before the logged fetch.
    test::CalendarTestApp t({.signed_in = false});
    t.calendar().set_events_reply(json{{"events", {due_event("z1", "Call")}}});
    t.rt().block_on([&] { return reminder_pass(t.app(), t.rt()); });
    EXPECT_TRUE(t.server().requests().empty());
    EXPECT_TRUE(t.log_lines().empty());
    EXPECT_TRUE(t.app().events().empty());
}

TEST_F(Reminders, AFailedFetchEndsThePassQuietlyAndTheNextOneTriesAgain) {
    reply({due_event("z1", "Call")});
    // The 503 applies to one request only. That pass writes both log lines and announces nothing,
    // and it leaves the id out of the reminded set.
    t.server().fail_next("/api/intelligence/calendar/upcoming", 503, R"({"error":"busy"})");
    pass();
    EXPECT_TRUE(t.app().events().empty());
    EXPECT_EQ(t.log_lines().size(), 2u);
    pass();
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"z1"}));
}

TEST_F(Reminders, AFailedNotificationOrEmitIsNotRepeated) {
    // Both are due, a at 10:00:00 and b at 10:00:10, and one is announced per pass.
    reply({due_event("a", "A"), due_event("b", "B", "2026-10-08T10:00:10Z")});
    // A failing notification still leaves a marked as reminded, with its window steps and its
    // event done.
    t.app().fail_notify("no notification server");
    pass();
    // The window and the event go on without the notification.
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(t.app().window_ops().size(), 3u);
    t.app().fail_notify(std::nullopt);

    // b's notification goes out on this pass, but its event fails. b is marked anyway, so later
    // passes neither emit nor notify it again.
    t.app().fail_emit("no page");
    pass();
    EXPECT_EQ(t.app().notifications().size(), 1u);  // b's
    t.app().fail_emit(std::nullopt);
    pass();
    pass();
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(t.app().notifications().size(), 1u);
    std::lock_guard lock(t.state().reminded_events_lock);
    EXPECT_EQ(t.state().reminded_events, (std::set<std::string>{"a", "b"}));
}

TEST_F(Reminders, WithoutAMainWindowTheEventStillGoesOut) {
    // With no window named "main", no window steps are taken, yet the event is still sent.
    t.app().remove_window("main");
    reply({due_event("z1", "Call")});
    pass();
    EXPECT_TRUE(t.app().window_ops().empty());
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"z1"}));
}

TEST_F(Reminders, LeadMinutesOutOfRangeMakeNothingDueAndThePassesGoOn) {
    reply({due_event("z1", "Call")});
    // The int64 extremes, a negative lead and 400,000,000 minutes each make nothing due, yet every
    // pass still fetches: four requests.
    for (std::int64_t lead : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                              std::int64_t{-11}, std::int64_t{400'000'000}}) {
        t.set_lead_minutes(lead);
        pass();
    }
    EXPECT_EQ(requests(), 4);
    EXPECT_TRUE(t.app().events().empty());
    // Back to a sensible lead: at 09:59:30 with 1 minute, the 10:00 call is due.
    t.set_lead_minutes(1);
    pass();
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"z1"}));
}

TEST_F(Reminders, TheLoopChecksEvery30sFromThirtySecondsAfterItsStart) {
    // Due only from 10:00:00 (lead 0), the clock at 09:59:30.
    t.set_lead_minutes(0);
    reply({due_event("z1", "Call")});
    spawn_reminder_loop(t.app(), t.rt());
    // The loop starts with a sleep. Waiting until that sleep is pending on the manual clock makes
    // sure the advance reaches it; after 29 s, no pass has run yet.
    ASSERT_TRUE(t.clock().wait_for_pending(1));
    t.clock().advance(29s);
    EXPECT_EQ(requests(), 0);

    // A pass runs when the sleep ends, and the loop sleeps again after it.
    const auto run_to = [&](util::Clock::Duration d, int expected_requests) {
        t.clock().advance(d);
        ASSERT_TRUE(t.server().wait_for_requests(expected_requests, 10s));
        ASSERT_TRUE(t.clock().wait_for_pending(1));
    };
    // 30 s after the start the clock reads 10:00:00 and the call is due.
    run_to(1s, 1);
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"z1"}));
    // The passes at 10:00:30 and 10:01:00 fetch again but find the id already reminded.
    run_to(30s, 2);
    run_to(30s, 3);
    EXPECT_EQ(requests(), 3);
    EXPECT_EQ(announced_ids().size(), 1u);
}

TEST_F(Reminders, TheLoopGoesOnThroughFailedRequests) {
    reply({due_event("z1", "Call", "2026-10-08T10:01:30Z")});
    // The next two requests get a 500, so the passes at 10:00:00 and 10:00:30 fail and the loop
    // must keep going to the third.
    t.server().fail_next("/api/intelligence/calendar/upcoming", 500, "{}", 2);
    spawn_reminder_loop(t.app(), t.rt());
    ASSERT_TRUE(t.clock().wait_for_pending(1));
    for (int i = 1; i <= 3; ++i) {
        // Each round moves the clock 30 s, waits for the i-th request, then waits for the loop to
        // sleep again.
        t.clock().advance(30s);
        ASSERT_TRUE(t.server().wait_for_requests(i, 10s));
        ASSERT_TRUE(t.clock().wait_for_pending(1));
    }
    // 10:01:00: the third pass reaches the service and the call is due (lead 1).
    EXPECT_EQ(announced_ids(), (std::vector<std::string>{"z1"}));
}

}  // namespace
}  // namespace tolvan::lib
