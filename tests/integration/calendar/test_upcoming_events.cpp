// The page command upcoming_events: the token first, then the fetch; its reply
// or the text the page shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calendar_test_app.h"
#include "commands/upcoming_events.h"
#include "support/temp_dir.h"

namespace tolvan::commands {
namespace {

using nlohmann::json;
using test::FakeCalendarService;

Result<util::json::Record> run(test::CalendarTestApp& t) {
    // Drives the command to completion on the runtime and returns its reply record or its error.
    return t.rt().block_on([&] { return upcoming_events(t.state(), t.rt()); });
}

TEST(UpcomingEvents, RepliesTheEventsInStartOrder) {
    test::CalendarTestApp t;
    // Events nested under "data", mixing a google_event with one using event_id, start_time and
    // description. The link is taken from the description without its trailing dot. The +00:00
    // start comes back as Z with its milliseconds. A bare string attendee gets a null name.
    t.calendar().set_events_reply(json{
        {"data",
         {{"events",
           {FakeCalendarService::google_event("late", "Later", "2026-10-08T15:00:00Z", "", "https://x.webex.com/m/1"),
            json{{"event_id", "early"},
                 {"title", "Standup"},
                 {"start_time", "2026-10-08T09:00:00.250+00:00"},
                 {"description", "Join: https://meet.google.com/abc-defg-hij."},
                 {"attendees", {"ada@example.test", {{"email", "bo@example.test"}, {"displayName", "Bo"}}}}}}}}}});
    auto reply = run(t);
    ASSERT_TRUE(reply.ok()) << reply.error().full_text();
    // Each event's keys in their declared order.
    EXPECT_EQ(util::json::write_compact(*reply),
              R"([{"id":"early","title":"Standup","start":"2026-10-08T09:00:00.250Z","end":null,)"
              R"("joinUrl":"https://meet.google.com/abc-defg-hij","platform":"meet",)"
              R"("attendees":[{"email":"ada@example.test","name":null},{"email":"bo@example.test","name":"Bo"}]},)"
              R"({"id":"late","title":"Later","start":"2026-10-08T15:00:00Z","end":null,)"
              R"("joinUrl":"https://x.webex.com/m/1","platform":"webex","attendees":[]}])");
}

TEST(UpcomingEvents, NoEventsIsAnEmptyArray) {
    test::CalendarTestApp t;
    // With no events reply set, the fetch yields nothing, and the reply is an empty JSON array.
    auto reply = run(t);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(util::json::write_compact(*reply), "[]");
}

TEST(UpcomingEvents, SignedOutRepliesTheTokenErrorAndSendsNothing) {
    // Without tokens, the command fails with "not signed in" before sending any request or writing
    // any log line.
    test::CalendarTestApp t({.signed_in = false});
    auto reply = run(t);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().full_text(), "not signed in");
    EXPECT_TRUE(t.server().requests().empty());
    EXPECT_TRUE(t.log_lines().empty());
}

TEST(UpcomingEvents, AFailedFetchRepliesTheApiErrorText) {
    test::CalendarTestApp t;
    // The API error reaches the page as the same text fetch gives, status then the reply's error
    // member.
    t.server().fail_next("/api/intelligence/calendar/upcoming", 401, R"({"error":"unauthorized"})");
    auto reply = run(t);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().full_text(), R"(401: "unauthorized")");
}

}  // namespace
}  // namespace tolvan::commands
