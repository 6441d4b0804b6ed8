// The tolerant calendar reader against replies shaped like those the assistant
// service and the calendars behind it really send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar/event.h"

namespace tolvan::calendar {
namespace {

using nlohmann::json;

// Passed to every parse so that links on these hosts are recognised as the corvath-meet platform.
MeetingHosts corvath_hosts() { return {"meet.corvath.example", "corvath-meet.example"}; }

// json::parse throws on invalid text, so this helper only takes valid JSON; the non-JSON case
// calls events_from_reply with null directly.
std::vector<CalendarEvent> read_reply(const std::string& body) {
    return events_from_reply(json::parse(body), corvath_hosts());
}

std::optional<CalendarEvent> read_event(const std::string& element) {
    return parse_calendar_event(json::parse(element), corvath_hosts());
}

// Keeps only the ids, so list tests check which events survived and in what order.
std::vector<std::string> ids(const std::vector<CalendarEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.id);
    return out;
}

// write_calendar_event appends to the string it is given; starting from empty leaves exactly one
// event's JSON form.
std::string form(const CalendarEvent& e) {
    std::string out;
    write_calendar_event(out, e);
    return out;
}

// Dereferences the parse result unchecked, so it must only be given text that parses.
util::Timestamp at(const char* text) { return *util::parse_rfc3339(text); }

// ---- Where the list is --------------------------------------------------------

const char* kTwoEvents =
    R"([{"id":"b","summary":"Later","start":{"dateTime":"2026-10-08T11:00:00+02:00"}},)"
    R"({"id":"a","summary":"Sooner","start":{"dateTime":"2026-10-08T08:30:00Z"}}])";

// One reply body and the ids the reader must return for it, in sorted order.
struct ShapeCase {
    const char* name;
    std::string body;
    std::vector<std::string> ids;
};

// Lets gtest print a failing case by its name rather than by its raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ReplyShape : public ::testing::TestWithParam<ShapeCase> {};

// k2 lists b before a, but a starts at 08:30Z and b at 11:00+02:00, which is 09:00Z, so a found
// list comes back as a, b.
TEST_P(ReplyShape, FindsTheList) { EXPECT_EQ(ids(read_reply(GetParam().body)), GetParam().ids); }

const std::string k2 = kTwoEvents;
// A second, one-event list: getting r rather than a, b back shows which key was used.
const std::string kOne = R"([{"id":"r","start":"2026-10-08T09:00:00Z"}])";

// Keys are tried as events, then data.events, then results. A key is used only if it holds an
// array, and an empty array is used as is. Null, an object or text under a key falls through to
// the next one. A body that is not an object, a bare array included, yields no events.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyShape,
    ::testing::Values(
        ShapeCase{"events", R"({"events":)" + k2 + "}", {"a", "b"}},
        ShapeCase{"data_events", R"({"data":{"events":)" + k2 + "}}", {"a", "b"}},
        ShapeCase{"results", R"({"results":)" + k2 + R"(,"count":2})", {"a", "b"}},
        ShapeCase{"events_before_results", R"({"events":)" + k2 + R"(,"results":)" + kOne + "}", {"a", "b"}},
        ShapeCase{"empty_events_used_as_is", R"({"events":[],"results":)" + kOne + "}", {}},
        ShapeCase{"events_before_data", R"({"data":{"events":)" + kOne + R"(},"events":)" + k2 + "}", {"a", "b"}},
        ShapeCase{"null_events_fall_through_to_data", R"({"events":null,"data":{"events":)" + k2 + "}}", {"a", "b"}},
        ShapeCase{"object_events_fall_through_to_results",
                  R"({"events":{"items":)" + k2 + R"(},"data":{"events":"none"},"results":)" + kOne + "}", {"r"}},
        ShapeCase{"data_not_an_object", R"({"data":[{"events":)" + k2 + R"(}],"results":)" + kOne + "}", {"r"}},
        ShapeCase{"data_without_events_falls_to_results", R"({"data":{},"results":)" + kOne + "}", {"r"}},
        ShapeCase{"no_list", R"({"items":)" + k2 + "}", {}},
        ShapeCase{"bare_array", k2, {}},
        ShapeCase{"text", R"("events")", {}},
        ShapeCase{"number", "42", {}},
        ShapeCase{"null", "null", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Null takes the same path as the non-object shapes in the table and gives an empty list.
TEST(ReplyShape, NonJsonBodyReadsAsNullAndGivesNoEvents) {
    // The wrapped call hands a body that is not JSON (an HTML error page) on as null.
    EXPECT_TRUE(events_from_reply(json(nullptr), corvath_hosts()).empty());
}

// Text, numbers, null, arrays and booleans in the list are skipped, as are objects lacking an id
// or a readable start; the usable ones keep their order.
TEST(ReplyShape, UnusableElementsAreLeftOutAndTheRestKept) {
    const auto events = read_reply(R"({"events":[
        "evt-1", 7, null, [], true,
        {"id":"ok1","start":"2026-10-08T09:00:00Z"},
        {"summary":"no id","start":"2026-10-08T09:00:00Z"},
        {"id":"no-start"},
        {"id":"ok2","start":"2026-10-08T09:30:00Z"}]})");
    EXPECT_EQ(ids(events), (std::vector<std::string>{"ok1", "ok2"}));
}

// Starts are compared as instants after applying offsets. same1, same2 and same3 are all 08:00:00Z
// and stay in reply order, so the sort is stable. One nanosecond is enough to put early before
// them and nanos after them.
TEST(ReplyShape, SortedByStartKeepingReplyOrderAmongEqualStarts) {
    const auto events = read_reply(R"({"events":[
        {"id":"late","start":"2026-10-08T12:00:00Z"},
        {"id":"same1","start":"2026-10-08T10:00:00+02:00"},
        {"id":"early","start":"2026-10-08T07:59:59.999999999Z"},
        {"id":"same2","start":"2026-10-08T08:00:00Z"},
        {"id":"same3","start":"2026-10-08T03:00:00-05:00"},
        {"id":"nanos","start":"2026-10-08T08:00:00.000000001Z"}]})");
    EXPECT_EQ(ids(events), (std::vector<std::string>{"early", "same1", "same2", "same3", "nanos", "late"}));
}

// ---- Fields and their keys ----------------------------------------------------

TEST(EventFields, IdTakesTheFirstKeyThatGivesAText) {
    // id holds a number, so the next key, eventId, gives the id.
    EXPECT_EQ(read_event(R"({"id":42,"eventId":"abc","start":"2026-10-08T08:00:00Z"})")->id, "abc");
    // event_id is tried before eventId.
    EXPECT_EQ(read_event(R"({"event_id":"e","eventId":"f","start":"2026-10-08T08:00:00Z"})")->id, "e");
    EXPECT_EQ(read_event(R"({"google_event_id":"g","start":"2026-10-08T08:00:00Z"})")->id, "g");
    // An empty text still counts as an id.
    EXPECT_EQ(read_event(R"({"id":"","start":"2026-10-08T08:00:00Z"})")->id, "");
    // The one getter also reads an object's dateTime or date, for every field.
    EXPECT_EQ(read_event(R"({"id":{"date":"d-id"},"start":"2026-10-08T08:00:00Z"})")->id, "d-id");
    // When no key gives text, the element is left out.
    EXPECT_FALSE(read_event(R"({"id":42,"start":"2026-10-08T08:00:00Z"})"));
    EXPECT_FALSE(read_event(R"({"id":null,"event_id":["x"],"start":"2026-10-08T08:00:00Z"})"));
}

// One element and its expected start in written form, or none when the element must be dropped.
struct StartCase {
    const char* name;
    std::string element;
    std::optional<std::string> start;  // in the written form; none: left out
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartField : public ::testing::TestWithParam<StartCase> {};

// Compares through format_calendar_time, so expected starts are written in UTC, e.g.
// 10:00:00+02:00 as 08:00:00Z.
TEST_P(StartField, ReadsOrLeavesOut) {
    const auto event = read_event(GetParam().element);
    if (!GetParam().start) {
        EXPECT_FALSE(event);
        return;
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(util::format_calendar_time(event->start), *GetParam().start);
}

// Accepted forms: offsets converted to UTC, fractions down to nanoseconds, a blank in place of T,
// a trailing UTC, and a lowercase t or z. The keys start, start_time and startTime are tried in
// that order. A number, or an object without dateTime or date, falls to the next key. An object
// with only an all-day date ends the search and drops the event. Fractions are written in groups
// of three digits, so .5 becomes .500 and .000250 stays six digits.
INSTANTIATE_TEST_SUITE_P(
    Table, StartField,
    ::testing::Values(
        StartCase{"google_datetime_with_offset",
                  R"({"id":"x","start":{"dateTime":"2026-10-08T10:00:00+02:00","timeZone":"Europe/Berlin"}})",
                  "2026-10-08T08:00:00Z"},
        StartCase{"plain_text_z", R"({"id":"x","start":"2026-10-08T08:00:00Z"})", "2026-10-08T08:00:00Z"},
        StartCase{"negative_offset", R"({"id":"x","start":"2026-10-07T23:30:00-08:30"})", "2026-10-08T08:00:00Z"},
        StartCase{"half_second", R"({"id":"x","start":"2026-10-08T08:00:00.5Z"})", "2026-10-08T08:00:00.500Z"},
        StartCase{"micro", R"({"id":"x","start":"2026-10-08T08:00:00.000250+00:00"})",
                  "2026-10-08T08:00:00.000250Z"},
        StartCase{"nanos", R"({"id":"x","start":"2026-10-08T08:00:00.123456789Z"})",
                  "2026-10-08T08:00:00.123456789Z"},
        StartCase{"blank_for_t_and_utc", R"({"id":"x","start":"2026-10-08 08:00:00 UTC"})", "2026-10-08T08:00:00Z"},
        StartCase{"lower_t", R"({"id":"x","start":"2026-10-08t08:00:00z"})", "2026-10-08T08:00:00Z"},
        StartCase{"start_time_key", R"({"id":"x","start_time":"2026-10-08T08:00:00Z"})", "2026-10-08T08:00:00Z"},
        StartCase{"startTime_key", R"({"id":"x","startTime":"2026-10-08T08:00:00Z"})", "2026-10-08T08:00:00Z"},
        StartCase{"number_start_falls_to_next_key",
                  R"({"id":"x","start":1791446400,"start_time":"2026-10-08T08:00:00Z"})", "2026-10-08T08:00:00Z"},
        StartCase{"object_without_times_falls_to_next_key",
                  R"({"id":"x","start":{"timeZone":"UTC"},"startTime":"2026-10-08T08:00:00Z"})",
                  "2026-10-08T08:00:00Z"},
        StartCase{"datetime_before_date",
                  R"({"id":"x","start":{"date":"2026-10-09","dateTime":"2026-10-08T08:00:00Z"}})",
                  "2026-10-08T08:00:00Z"},
        StartCase{"all_day_date_left_out_without_trying_start_time",
                  R"({"id":"x","start":{"date":"2026-10-08"},"start_time":"2026-10-08T08:00:00Z"})", std::nullopt},
        StartCase{"bare_date_text", R"({"id":"x","start":"2026-10-08"})", std::nullopt},
        StartCase{"no_offset", R"({"id":"x","start":"2026-10-08T08:00:00"})", std::nullopt},
        StartCase{"unreadable_text", R"({"id":"x","start":"tomorrow at ten"})", std::nullopt},
        StartCase{"impossible_date", R"({"id":"x","start":"2026-02-30T08:00:00Z"})", std::nullopt},
        StartCase{"out_of_range_year", R"({"id":"x","start":"9999-12-31T23:59:59Z"})", std::nullopt},
        StartCase{"no_start", R"({"id":"x","summary":"s"})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventFields, EndIsOptional) {
    // end is read like start, through end, end_time and endTime; here 11:00:00+02:00 becomes
    // 09:00:00Z.
    auto e = read_event(R"({"id":"x","start":"2026-10-08T08:00:00Z","end":{"dateTime":"2026-10-08T11:00:00+02:00"}})");
    ASSERT_TRUE(e && e->end);
    EXPECT_EQ(*e->end, at("2026-10-08T09:00:00Z"));
    e = read_event(R"({"id":"x","start":"2026-10-08T08:00:00Z","end_time":"2026-10-08T08:45:00Z"})");
    EXPECT_EQ(e->end, at("2026-10-08T08:45:00Z"));
    e = read_event(R"({"id":"x","start":"2026-10-08T08:00:00Z","endTime":"2026-10-08T08:45:00Z"})");
    EXPECT_EQ(e->end, at("2026-10-08T08:45:00Z"));
    // Unreadable or date-only: the event stays, without an end, and the JSON form says null.
    for (const char* end : {R"("soon")", R"({"date":"2026-10-09"})", R"("2026-10-08T09:00:00")"}) {
        e = read_event(std::string(R"({"id":"x","start":"2026-10-08T08:00:00Z","end":)") + end + "}");
        ASSERT_TRUE(e) << end;
        EXPECT_FALSE(e->end) << end;
        EXPECT_NE(form(*e).find(R"("end":null)"), std::string::npos);
    }
}

TEST(EventFields, TitleFromSummaryTitleOrSubject) {
    const std::string start = R"("start":"2026-10-08T08:00:00Z")";
    // An empty summary still wins over title; a summary that is not text falls through to title.
    EXPECT_EQ(read_event(R"({"id":"x",)" + start + R"(,"summary":"","title":"T"})")->title, "");
    EXPECT_EQ(read_event(R"({"id":"x",)" + start + R"(,"summary":7,"title":"T"})")->title, "T");
    EXPECT_EQ(read_event(R"({"id":"x",)" + start + R"(,"subject":"Board <b>review</b>"})")->title,
              "Board <b>review</b>");
    // Only summary, title and subject are read; with none of them the title defaults to "Meeting".
    EXPECT_EQ(read_event(R"({"id":"x",)" + start + R"(,"name":"not a title key"})")->title, "Meeting");
}

// ---- The join link --------------------------------------------------------------

struct LinkCase {
    const char* name;
    // Appended after id and start with a leading comma, unless empty.
    std::string fields;  // members added to an element with id and start
    // The expected join_url; none means no link was found.
    std::optional<std::string> link;
    // The platform name derived from the link's host, or "other".
    std::string platform;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class JoinLink : public ::testing::TestWithParam<LinkCase> {};

// Adds the separating comma only when the case has members, so the "none" case stays valid JSON.
TEST_P(JoinLink, FromKeysOrScan) {
    const auto e = read_event(R"({"id":"x","start":"2026-10-08T08:00:00Z")" +
                              (GetParam().fields.empty() ? "" : "," + GetParam().fields) + "}");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->join_url, GetParam().link);
    EXPECT_EQ(e->platform, GetParam().platform);
}

// A link found under a key is taken unchanged, blanks included, even when its host is unknown. An
// empty link under a key still counts and stops the scan. meeting_url is preferred over
// conference_url, and a non-text key is skipped. Without such a key, the scan reads location and
// description joined by a blank, and takes the first lowercase https link on a known host. It ends
// a link at white space, including Unicode spaces, or at a quote, and drops only a trailing run of
// punctuation. Links starting with http, or with a capital scheme, are not taken.
INSTANTIATE_TEST_SUITE_P(
    Table, JoinLink,
    ::testing::Values(
        LinkCase{"none", "", std::nullopt, "other"},
        LinkCase{"hangoutLink", R"("hangoutLink":"https://meet.google.com/abc-defg-hij")",
                 "https://meet.google.com/abc-defg-hij", "meet"},
        LinkCase{"hangout_link", R"("hangout_link":"https://meet.google.com/a")", "https://meet.google.com/a", "meet"},
        LinkCase{"meetingUrl", R"("meetingUrl":"https://acme.webex.com/j/1")", "https://acme.webex.com/j/1", "webex"},
        LinkCase{"conference_url", R"("conference_url":"https://teams.live.com/meet/1")",
                 "https://teams.live.com/meet/1", "teams"},
        LinkCase{"key_order", R"("conference_url":"https://zoom.us/j/2","meeting_url":"https://meet.google.com/b")",
                 "https://meet.google.com/b", "meet"},
        LinkCase{"non_text_key_skipped", R"("hangoutLink":null,"meetingUrl":"https://zoom.us/j/3")",
                 "https://zoom.us/j/3", "zoom"},
        LinkCase{"link_key_taken_unchanged", R"("meeting_url":" http://zoom.us/j/1?pwd=x). ")",
                 " http://zoom.us/j/1?pwd=x). ", "zoom"},
        LinkCase{"unknown_link_under_a_key_kept", R"("meeting_url":"https://intranet.example/room")",
                 "https://intranet.example/room", "other"},
        LinkCase{"empty_link_key_counts_and_stops_the_scan",
                 R"("hangoutLink":"","description":"Join https://zoom.us/j/9")", "", "other"},
        LinkCase{"corvath_room", R"("meetingUrl":"https://meet.corvath.example/r/weekly")",
                 "https://meet.corvath.example/r/weekly", "corvath-meet"},
        LinkCase{"scan_skips_document_link_and_trims",
                 R"("location":"https://docs.example.com/agenda","description":"Dial in or join at https://acme.zoom.us/j/123).")",
                 "https://acme.zoom.us/j/123", "zoom"},
        LinkCase{"scan_http_not_taken", R"("description":"Join http://acme.zoom.us/j/123")", std::nullopt, "other"},
        LinkCase{"scan_capital_scheme_not_taken", R"("description":"Join HTTPS://acme.zoom.us/j/123")",
                 std::nullopt, "other"},
        LinkCase{"scan_html_description",
                 R"("description":"<p>Join: <a href=\"https://teams.microsoft.com/l/meetup-join/19%3a1\">here</a></p>")",
                 "https://teams.microsoft.com/l/meetup-join/19%3a1", "teams"},
        LinkCase{"scan_unicode_white_space",
                 R"("description":"Link:\u00a0https://meet.google.com/xyz-abcd-efg\u2028Notes")",
                 "https://meet.google.com/xyz-abcd-efg", "meet"},
        LinkCase{"scan_trailing_punctuation_run", R"j("description":"(see https://meet.google.com/a-b-c);.,)")j",
                 "https://meet.google.com/a-b-c", "meet"},
        LinkCase{"scan_keeps_inner_punctuation", R"("location":"https://zoom.us/j/1?pwd=a.b;c,d)e")",
                 "https://zoom.us/j/1?pwd=a.b;c,d)e", "zoom"},
        LinkCase{"scan_location_before_description",
                 R"("location":"https://x.webex.com/m","description":"https://zoom.us/j/1")", "https://x.webex.com/m",
                 "webex"},
        LinkCase{"scan_joins_with_a_blank",
                 R"("location":"Room 4 https://zoom.us/j/1","description":"https://meet.google.com/z")",
                 "https://zoom.us/j/1", "zoom"},
        LinkCase{"scan_reads_objects_too", R"("description":{"dateTime":"https://meet.google.com/q"})",
                 "https://meet.google.com/q", "meet"},
        LinkCase{"scan_corvath_room", R"("description":"Room: https://corvath-meet.example/abc.")",
                 "https://corvath-meet.example/abc", "corvath-meet"},
        LinkCase{"scan_link_ends_the_text", R"("description":"https://zoom.us")", "https://zoom.us",
                 "zoom"},
        LinkCase{"scan_nothing_known", R"("location":"https://docs.example.com","description":"Agenda attached.")",
                 std::nullopt, "other"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Attendees --------------------------------------------------------------------

TEST(Attendees, BothFormsInOrderAndOthersSkipped) {
    // Items may be address text or objects with an email. Text displayName beats name, and a
    // displayName that is not text falls through to name. Objects without a text email are
    // skipped, as are items that are neither text nor objects.
    const auto list = parse_attendees(json::parse(R"([
        "ada@example.test",
        {"email":"bo@example.test","displayName":"Bo B.","name":"bo"},
        {"email":"cy@example.test","name":"Cy"},
        {"displayName":"No Address"},
        {"email":"dee@example.test","displayName":5,"name":"Dee"},
        {"email":42},
        {"email":"","responseStatus":"accepted"},
        7, null, ["x@example.test"]])"));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], (meeting::Attendee{"ada@example.test", std::nullopt}));
    EXPECT_EQ(list[1], (meeting::Attendee{"bo@example.test", "Bo B."}));
    EXPECT_EQ(list[2], (meeting::Attendee{"cy@example.test", "Cy"}));
    EXPECT_EQ(list[3], (meeting::Attendee{"dee@example.test", "Dee"}));
    // An empty email is kept as an attendee, with no name.
    EXPECT_EQ(list[4], (meeting::Attendee{"", std::nullopt}));
}

TEST(Attendees, ReadDirectlyFromTheElement) {
    // Only an array under attendees is read; an object or a single text yields no attendees.
    auto e = read_event(R"({"id":"x","start":"2026-10-08T08:00:00Z","attendees":["a@example.test"]})");
    EXPECT_EQ(e->attendees.size(), 1u);
    e = read_event(R"({"id":"x","start":"2026-10-08T08:00:00Z","attendees":{"dateTime":"a@example.test"}})");
    EXPECT_TRUE(e->attendees.empty());
    e = read_event(R"({"id":"x","start":"2026-10-08T08:00:00Z","attendees":"a@example.test"})");
    EXPECT_TRUE(e->attendees.empty());
}

// ---- The JSON form ----------------------------------------------------------------

TEST(EventForm, WithoutEndAndLink) {
    const auto e = read_event(R"({"id":"e1","start":"2026-10-08T10:00:00+02:00"})");
    // The keys come in a fixed order: a missing end and link are written as null, a missing title
    // as Meeting, the platform as other and the start in UTC.
    EXPECT_EQ(form(*e),
              R"({"id":"e1","title":"Meeting","start":"2026-10-08T08:00:00Z","end":null,"joinUrl":null,)"
              R"("platform":"other","attendees":[]})");
}

TEST(EventForm, FullEvent) {
    const auto e = read_event(R"({
        "google_event_id":"g-7",
        "summary":"Q3 \"review\" \u00e5\n",
        "start":{"dateTime":"2026-10-08T08:00:00.5+00:00"},
        "end":"2026-10-08T09:00:00.000001Z",
        "hangoutLink":"https://meet.google.com/abc",
        "attendees":["a@example.test",{"email":"b@example.test","displayName":"B"}]})");
    EXPECT_EQ(form(*e),
              "{\"id\":\"g-7\",\"title\":\"Q3 \\\"review\\\" \xC3\xA5\\n\",\"start\":\"2026-10-08T08:00:00.500Z\","
              "\"end\":\"2026-10-08T09:00:00.000001Z\",\"joinUrl\":\"https://meet.google.com/abc\","
              "\"platform\":\"meet\",\"attendees\":[{\"email\":\"a@example.test\",\"name\":null},"
              "{\"email\":\"b@example.test\",\"name\":\"B\"}]}");
    // The record the shell carries to the page is written the same, order included.
    EXPECT_EQ(util::json::write_compact(calendar_event_to_record(*e)), form(*e));
}

TEST(EventForm, ListForm) {
    // An empty list is written as [].
    EXPECT_EQ(write_calendar_events({}), "[]");
    const auto events = read_reply(R"({"events":[{"id":"b","start":"2026-10-08T09:00:00Z"},)"
                                   R"({"id":"a","start":"2026-10-08T08:00:00Z","meetingUrl":""}]})");
    // Events are written in start order; the empty meetingUrl stays an empty joinUrl, while the
    // missing one is null.
    EXPECT_EQ(write_calendar_events(events),
              R"([{"id":"a","title":"Meeting","start":"2026-10-08T08:00:00Z","end":null,"joinUrl":"",)"
              R"("platform":"other","attendees":[]},)"
              R"({"id":"b","title":"Meeting","start":"2026-10-08T09:00:00Z","end":null,"joinUrl":null,)"
              R"("platform":"other","attendees":[]}])");
    // The record form, written compactly, matches the direct writer for lists too.
    EXPECT_EQ(util::json::write_compact(calendar_events_to_record(events)), write_calendar_events(events));
}

}  // namespace
}  // namespace tolvan::calendar
