// The calendar request against the fake service on 127.0.0.1: what is sent,
// what the network log keeps of it, the events with their platforms, and the
// failures the page is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar/fetch.h"
#include "calendar_test_app.h"
#include "support/temp_dir.h"

namespace tolvan::calendar {
namespace {

using nlohmann::json;
using test::FakeCalendarService;

// Each test gets a fresh, signed-in CalendarTestApp with its own directory, server and network
// log, so request and log-line counts start at zero.
class Fetch : public ::testing::Test {
protected:
    test::CalendarTestApp t;

    // Calls fetch_upcoming_events directly, below the reminder loop and the page command, with the
    // app's own log and config; the token defaults to the one the app was signed in with.
    netlog::ApiResult<std::vector<CalendarEvent>> fetch(const std::string& token = test::kAccessToken) {
        return fetch_upcoming_events(t.state().net_log, t.state().config, token);
    }
};

TEST_F(Fetch, ListsTheCalendarsEventsWithTheirPlatforms) {
    // Five events: a "teams" link given with a +02:00 offset, a "zoom" one with an end, one on the
    // config's own meeting host, one without a link, and an all-day event that has only a start
    // date.
    t.calendar().set_events_reply(json{
        {"events",
         {FakeCalendarService::google_event("t1", "Teams sync", "2026-10-08T12:00:00+02:00", "",
                                            "https://teams.microsoft.com/l/meetup-join/1"),
          FakeCalendarService::google_event("z1", "Zoom call", "2026-10-08T08:30:00Z", "2026-10-08T09:00:00Z",
                                            "https://acme.zoom.us/j/123"),
          FakeCalendarService::google_event("c1", "Room", "2026-10-08T11:00:00Z", "",
                                            "https://meet.corvath.example/r/abc"),
          FakeCalendarService::google_event("n1", "Focus time", "2026-10-08T13:00:00Z"),
          json{{"id", "allday"}, {"summary", "Offsite"}, {"start", {{"date", "2026-10-08"}}}}}}});
    auto events = fetch();
    ASSERT_TRUE(events.ok()) << events.error().to_string();
    // The all-day event, with a "date" and no time, is the one left out, so four remain.
    ASSERT_EQ(events->size(), 4u);
    // The order follows the start instant, not the reply order: 08:30Z, then 12:00+02:00 (which is
    // 10:00Z), then 11:00Z, then 13:00Z.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"z1", "zoom"}, {"t1", "teams"}, {"c1", "corvath-meet"}, {"n1", "other"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*events)[i].id, expected[i].first);
        EXPECT_EQ((*events)[i].platform, expected[i].second);
    }
    // The written list keeps each event's keys in declared order and gives an event without
    // attendees an empty array.
    const std::string list = write_calendar_events(*events);
    EXPECT_TRUE(list.starts_with(
        R"([{"id":"z1","title":"Zoom call","start":"2026-10-08T08:30:00Z","end":"2026-10-08T09:00:00Z",)"
        R"("joinUrl":"https://acme.zoom.us/j/123","platform":"zoom","attendees":[]},{"id":"t1")"))
        << list;

    // Exactly one request: a bodiless GET with the fixed query days=1&limit=25 and the token as a
    // bearer credential.
    const auto requests = t.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/intelligence/calendar/upcoming");
    EXPECT_EQ(requests[0].query, "days=1&limit=25");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + test::kAccessToken);
    EXPECT_EQ(requests[0].body, "");
}

// A completed request leaves two lines. The first, written before the reply arrives, has a null
// status; the second has the reply's status.
TEST_F(Fetch, TheLogHoldsTheGuardsLineAndTheReplysStatusAndNothingSecret) {
    auto events = fetch();
    ASSERT_TRUE(events.ok());
    const auto lines = t.log_lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line["method"], "GET");
        EXPECT_EQ(line["host"], "127.0.0.1");
        EXPECT_EQ(line["path"], "/api/intelligence/calendar/upcoming");
        EXPECT_EQ(line["requestBytes"], 0);
        EXPECT_EQ(line["contentType"], "");
        EXPECT_EQ(line["carriesAudio"], false);
        EXPECT_EQ(line["blocked"], false);
    }
    EXPECT_TRUE(lines[0]["status"].is_null());
    EXPECT_EQ(lines[1]["status"], 200);
    // The raw file is searched rather than the parsed fields, so the query or the token in any
    // field would be caught.
    const std::string text = test::read_file(t.state().net_log.path);
    EXPECT_EQ(text.find("days="), std::string::npos);
    EXPECT_EQ(text.find(test::kAccessToken), std::string::npos);
}

// name labels the case in test names and failure output; text is the expected ApiError::to_string.
struct StatusCase {
    const char* name;
    int status;
    std::string body;
    std::string text;
};

// Without this, gtest would print the parameter as raw bytes on failure.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class FetchStatus : public Fetch, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(FetchStatus, IsTheStatusErrorWithTheReplysErrorMember) {
    // The server answers only the next request to this path with the case's status and body.
    t.server().fail_next("/api/intelligence/calendar/upcoming", GetParam().status, GetParam().body);
    auto events = fetch();
    ASSERT_FALSE(events.ok());
    EXPECT_EQ(events.error().kind(), netlog::ApiError::Kind::Status);
    // The text is the status, a colon, then the reply's "error" member as compact JSON, or null
    // when the body has no such member or is not JSON; {"error":{"code":5,"why":"x"}} gives 500:
    // {"code":5,"why":"x"}.
    EXPECT_EQ(events.error().to_string(), GetParam().text);
    // A status reply still completes the request, so both log lines are written and the second
    // carries the status.
    ASSERT_EQ(t.log_lines().size(), 2u);
    EXPECT_EQ(t.log_lines()[1]["status"], GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Table, FetchStatus,
                         ::testing::Values(StatusCase{"unauthorized_text", 401, R"({"error":"unauthorized"})",
                                                      R"(401: "unauthorized")"},
                                           StatusCase{"error_object", 500, R"({"error":{"code":5,"why":"x"}})",
                                                      R"(500: {"code":5,"why":"x"})"},
                                           StatusCase{"no_error_member", 404, R"({"message":"gone"})", "404: null"},
                                           StatusCase{"not_json", 502, "<html>Bad Gateway</html>", "502: null"},
                                           StatusCase{"redirect_without_location", 304, "", "304: null"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fetch, AnUnauthorizedTokenIsRefused) {
    // The service now expects a different token, so the default one is answered with a 401 whose
    // text matches a configured 401.
    t.calendar().require_token("another-token");
    auto events = fetch();
    ASSERT_FALSE(events.ok());
    EXPECT_EQ(events.error().to_string(), R"(401: "unauthorized")");
}

TEST_F(Fetch, NoConnectionIsTheHttpErrorWithOneLogLine) {
    auto config = t.state().config;
    {
        // The server lives only inside these braces, so the request goes to an address it no
        // longer answers on.
        test::FakeServer gone;
        config.calendar_base_url = gone.base_url();
    }
    // A copy of the config is used, leaving the app's own unchanged; only the network log is
    // shared.
    auto events = fetch_upcoming_events(t.state().net_log, config, test::kAccessToken);
    ASSERT_FALSE(events.ok());
    EXPECT_EQ(events.error().kind(), netlog::ApiError::Kind::Http);
    EXPECT_FALSE(events.error().to_string().empty());
    const auto lines = t.log_lines();
    // Without a connection no reply line is written, only the first line with its null status.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0]["status"].is_null());
}

TEST_F(Fetch, ABrokenOffReplyIsTheHttpError) {
    // A reply cut off part-way counts as a transport failure, not a status error.
    t.server().break_off_next("/api/intelligence/calendar/upcoming");
    auto events = fetch();
    ASSERT_FALSE(events.ok());
    EXPECT_EQ(events.error().kind(), netlog::ApiError::Kind::Http);
}

// Each of these 2xx bodies lacks an object with an "events" list: HTML, a bare array, an "items"
// object and an empty body. Each gives an ok, empty result, not an error.
TEST_F(Fetch, A2xxReplyWithoutAListIsAnEmptyList) {
    for (const auto& [body, type] : std::vector<std::pair<std::string, std::string>>{
             {"<!doctype html><p>Maintenance</p>", "text/html"},
             {R"([{"id":"a","start":"2026-10-08T10:00:00Z"}])", "application/json"},
             {R"({"items":[{"id":"a","start":"2026-10-08T10:00:00Z"}]})", "application/json"},
             {"", "application/json"}}) {
        t.calendar().set_raw_reply(body, type);
        auto events = fetch();
        ASSERT_TRUE(events.ok()) << body;
        EXPECT_TRUE(events->empty()) << body;
    }
}

}  // namespace
}  // namespace tolvan::calendar
