// get_meeting: the stored record, and the notes fetched from the fake meetings
// service through the wrapped call.
#include <gtest/gtest.h>

#include "state_replies_fixture.h"

namespace {

using nlohmann::json;
using tolvan::meeting::MeetingStatus;
using tolvan::test::make_access_token;
using tolvan::test::make_meeting;
using tolvan::test::StateReplies;
using GetMeeting = StateReplies;

// A stored meeting with no remote id gives null notes without any request or log line.
TEST_F(GetMeeting, AMeetingWithoutRemoteIdHasNoNotesAndSendsNothing) {
    sign_in();
    auto m = stored(make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Failed));
    auto r = call("get_meeting", {{"id", m.id}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, json({{"meeting", tolvan::meeting::meeting_to_json_value(m)}, {"notes", nullptr}}));
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(log_lines().empty());
}

// The remote id "ab c/1" is escaped into a single path segment, the space as "+" and the slash as
// "%2F". The notes copy actionItems from the summary up to the top level.
TEST_F(GetMeeting, FoundNotesAreLiftedFromTheReply) {
    sign_in();
    auto m = make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Sent);
    m.remote_id = "ab c/1";
    stored(m);
    json summary = {{"overview", "Agreed on the plan."},
                    {"decisions", {"Ship Friday"}},
                    {"actionItems", {{{"text", "Write notes"}, {"owner", "Ada"}}, {{"text", "Book room"}, {"due", "2026-03-05"}}}}};
    notes_.set_data("ab c/1", {{"status", "ready"}, {"summary", summary}});

    auto r = call("get_meeting", {{"id", m.id}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ((*r)["meeting"], tolvan::meeting::meeting_to_json_value(m));
    EXPECT_EQ((*r)["notes"], json({{"status", "ready"}, {"summary", summary}, {"actionItems", summary["actionItems"]}}));

    // raw_targets holds the request target exactly as sent, before any decoding by the fake.
    ASSERT_EQ(notes_.raw_targets(), std::vector<std::string>{"/api/meetings/ab+c%2F1"});
    auto requests = notes_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The bearer token is the one sign_in() created from these claims.
    EXPECT_EQ(requests[0].header("Authorization"),
              "Bearer " + make_access_token({{"zunoId", "zuno-1"}, {"email", "ada@example.test"}, {"displayName", "Ada"}}));
    EXPECT_TRUE(requests[0].body.empty());

    // Two log lines: the guard's and the reply's.
    auto lines = log_lines();
    // The first line is written before the reply exists, so its status is null; the second carries
    // 200.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["method"], "GET");
    EXPECT_EQ(lines[0]["path"], "/api/meetings/ab+c%2F1");
    EXPECT_TRUE(lines[0]["status"].is_null());
    EXPECT_EQ(lines[0]["blocked"], false);
    EXPECT_EQ(lines[1]["status"], 200);

    // Asked again on every call: nothing is kept.
    ASSERT_TRUE(call("get_meeting", {{"id", m.id}}));
    // A second call sends a second request, so notes are never cached.
    EXPECT_EQ(notes_.requests().size(), 2u);
}

// A 404 is not a command failure: notes stay null, the meeting still comes back, and the status is
// logged.
TEST_F(GetMeeting, A404LeavesNotesNullAndIsLogged) {
    sign_in();
    auto m = make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Sent);
    m.remote_id = "unknown-to-the-service";
    stored(m);
    auto r = call("get_meeting", {{"id", m.id}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE((*r)["notes"].is_null());
    EXPECT_EQ((*r)["meeting"]["id"], m.id);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["status"], 404);
}

TEST_F(GetMeeting, ASuccessThatIsNotJsonGivesEmptyNotes) {
    sign_in();
    auto m = make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Sent);
    // An empty remote id is still asked for, which gives the target "/api/meetings/".
    m.remote_id = "";  // even the empty id is asked for
    stored(m);
    notes_.set_reply("", {200, "<html>maintenance</html>", "text/html"});
    auto r = call("get_meeting", {{"id", m.id}});
    ASSERT_TRUE(r) << r.error().full_text();
    // A 200 whose body is not JSON gives null status and summary and an empty actionItems array,
    // not null notes.
    EXPECT_EQ((*r)["notes"], json({{"status", nullptr}, {"summary", nullptr}, {"actionItems", json::array()}}));
    EXPECT_EQ(notes_.raw_targets(), std::vector<std::string>{"/api/meetings/"});
}

// A 500 and a broken-off connection each affect one request and leave notes null; the third call
// reaches the ready data.
TEST_F(GetMeeting, ABrokenReplyOrAServerErrorLeaveNotesNull) {
    sign_in();
    auto m = make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Sent);
    m.remote_id = "r-1";
    stored(m);
    notes_.set_data("r-1", {{"status", "ready"}});
    service_.fail_next("/api/meetings/", 500, R"({"error":"boom"})");
    EXPECT_TRUE((*call("get_meeting", {{"id", m.id}}))["notes"].is_null());
    service_.break_off_next("/api/meetings/");
    EXPECT_TRUE((*call("get_meeting", {{"id", m.id}}))["notes"].is_null());
    EXPECT_EQ((*call("get_meeting", {{"id", m.id}}))["notes"]["status"], "ready");
}

// Signed out, the meeting comes back with null notes and nothing is sent or logged.
TEST_F(GetMeeting, SignedOutTheMeetingComesWithoutNotesAndNothingIsSent) {
    auto m = make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Sent);
    m.remote_id = "r-1";
    stored(m);
    notes_.set_data("r-1", {{"status", "ready"}});
    auto r = call("get_meeting", {{"id", m.id}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE((*r)["notes"].is_null());
    EXPECT_EQ((*r)["meeting"]["remoteId"], "r-1");
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(log_lines().empty());
}

// A malformed id, a path-like id and a fresh UUID with no record all give the same "Meeting not
// found." text, with no request sent.
TEST_F(GetMeeting, AnIdThatDoesNotLoadIsNotFoundAndSendsNothing) {
    sign_in();
    for (const std::string& id : {std::string("not-a-uuid"), std::string("../x"), tolvan::util::new_uuid_v4().value()}) {
        EXPECT_EQ(failure("get_meeting", {{"id", id}}), "Meeting not found.") << id;
    }
    EXPECT_EQ(failure("get_meeting", json::object()), "command get_meeting missing required key id");
    EXPECT_EQ(failure("get_meeting", {{"id", 7}}),
              "invalid args `id` for command `get_meeting`: invalid type: integer `7`, expected a string");
    EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
