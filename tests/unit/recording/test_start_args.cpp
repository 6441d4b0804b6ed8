// The page's argument of start_recording, the consent every meeting records
// and a new meeting's record.
#include <gtest/gtest.h>

#include <set>

#include "commands/recording.h"
#include "util/text.h"
#include "util/time.h"
#include "util/uuid.h"

namespace tolvan::commands {
namespace {

using meeting::Attendee;
using nlohmann::json;

// One row of the accepted-input table: the name becomes the test's suffix, the input is JSON text
// for read_start_args, and expected is the StartArgs it must equal.
struct ReadCase {
    const char* name;
    const char* input;
    StartArgs expected;
};

// Builds the expected StartArgs positionally, in the same order the array form of the input uses:
// title, calendar event id, platform, attendees, consent flag. The braced initialiser relies on
// that member order.
StartArgs args(std::string title, std::optional<std::string> event, std::optional<std::string> platform,
               std::vector<Attendee> attendees, bool consent) {
    return StartArgs{std::move(title), std::move(event), std::move(platform), std::move(attendees), consent};
}

class ReadStartArgs : public ::testing::TestWithParam<ReadCase> {};

// The text goes through json::parse first, so every input here must be valid JSON. On a refusal
// the assert prints the reader's full error text instead of comparing values.
TEST_P(ReadStartArgs, Reads) {
    auto r = read_start_args(json::parse(GetParam().input));
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(*r, GetParam().expected);
}

// The rows show several rules. Only title and consentConfirmed are required. Null reads like an
// absent key for the optional strings and for an attendee's name. Unknown keys are skipped, and so
// is "Title", so keys match by exact case. An empty platform stays "" rather than becoming absent.
// Both StartArgs and each Attendee may also come as positional arrays, and array and object
// attendees can be mixed in one list.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadStartArgs,
    ::testing::Values(
        ReadCase{"Full",
                 R"({"title":"Weekly","calendarEventId":"ev1","platform":"zoom",
                     "attendees":[{"email":"a@x.example","name":"Ann"},{"email":"b@x.example"}],
                     "consentConfirmed":true})",
                 args("Weekly", "ev1", "zoom", {{"a@x.example", "Ann"}, {"b@x.example", std::nullopt}}, true)},
        ReadCase{"OnlyRequired", R"({"title":"","consentConfirmed":false})",
                 args("", std::nullopt, std::nullopt, {}, false)},
        ReadCase{"NullsAreAbsent",
                 R"({"title":"t","calendarEventId":null,"platform":null,"attendees":[{"email":"a","name":null}],
                     "consentConfirmed":true})",
                 args("t", std::nullopt, std::nullopt, {{"a", std::nullopt}}, true)},
        ReadCase{"UnknownKeysIgnored", R"({"title":"t","consentConfirmed":true,"theme":[1,{}],"Title":5})",
                 args("t", std::nullopt, std::nullopt, {}, true)},
        ReadCase{"EmptyPlatformKept", R"({"title":"t","platform":"","consentConfirmed":true})",
                 args("t", std::nullopt, "", {}, true)},
        ReadCase{"ArrayForm", R"(["t","ev",null,[["a@x.example","Ann"],{"email":"b"}],true])",
                 args("t", "ev", std::nullopt, {{"a@x.example", "Ann"}, {"b", std::nullopt}}, true)},
        ReadCase{"ArrayAttendeeWithNullName", R"(["t",null,"meet",[["a",null]],false])",
                 args("t", std::nullopt, "meet", {{"a", std::nullopt}}, false)}),
    [](const auto& info) { return info.param.name; });

// An input paired with the exact error text it must produce, so any change in message wording
// fails these tests.
struct RefuseCase {
    const char* name;
    const char* input;
    const char* error;
};

class RefuseStartArgs : public ::testing::TestWithParam<RefuseCase> {};

// The error is compared as full_text, verbatim, not by kind.
TEST_P(RefuseStartArgs, SaysWhy) {
    auto r = read_start_args(json::parse(GetParam().input));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), GetParam().error);
}

// The reader reports the first problem it meets, so "{}" names only the missing title. Null for
// title, consent or attendees is a type error, unlike null for the optional strings. Arrays get
// two length messages. One that is too short is measured against the expected count: an attendee
// of 1 against 2, StartArgs of 4 against 5. One that is too long gets "expected fewer elements in
// array": attendee 3, StartArgs 6.
INSTANTIATE_TEST_SUITE_P(
    Errors, RefuseStartArgs,
    ::testing::Values(
        RefuseCase{"NoTitle", R"({"consentConfirmed":true})", "missing field `title`"},
        RefuseCase{"NoConsent", R"({"title":"t"})", "missing field `consentConfirmed`"},
        RefuseCase{"NothingAtAll", R"({})", "missing field `title`"},
        RefuseCase{"NullTitle", R"({"title":null,"consentConfirmed":true})",
                   "invalid type: null, expected a string"},
        RefuseCase{"NullConsent", R"({"title":"t","consentConfirmed":null})",
                   "invalid type: null, expected a boolean"},
        RefuseCase{"ConsentAsText", R"({"title":"t","consentConfirmed":"yes"})",
                   "invalid type: string \"yes\", expected a boolean"},
        RefuseCase{"NullAttendees", R"({"title":"t","attendees":null,"consentConfirmed":true})",
                   "invalid type: null, expected a sequence"},
        RefuseCase{"NumberPlatform", R"({"title":"t","platform":5,"consentConfirmed":true})",
                   "invalid type: integer `5`, expected a string"},
        RefuseCase{"AttendeeWithoutEmail", R"({"title":"t","attendees":[{"name":"x"}],"consentConfirmed":true})",
                   "missing field `email`"},
        RefuseCase{"AttendeeText", R"({"title":"t","attendees":["a@x"],"consentConfirmed":true})",
                   "invalid type: string \"a@x\", expected struct Attendee"},
        RefuseCase{"AttendeeArrayShort", R"({"title":"t","attendees":[["a"]],"consentConfirmed":true})",
                   "invalid length 1, expected struct Attendee with 2 elements"},
        RefuseCase{"AttendeeArrayLong", R"({"title":"t","attendees":[["a",null,1]],"consentConfirmed":true})",
                   "invalid length 3, expected fewer elements in array"},
        RefuseCase{"ArrayShort", R"(["t",null,null,[]])", "invalid length 4, expected struct StartArgs with 5 elements"},
        RefuseCase{"ArrayLong", R"(["t",null,null,[],true,1])", "invalid length 6, expected fewer elements in array"},
        // Elements are read in order before the length is judged.
        RefuseCase{"ArrayShortWithBadElement", R"([1])", "invalid type: integer `1`, expected a string"},
        RefuseCase{"Text", R"("t")", "invalid type: string \"t\", expected struct StartArgs"},
        RefuseCase{"Null", R"(null)", "invalid type: null, expected struct StartArgs"}),
    [](const auto& info) { return info.param.name; });

// The notice is pinned by its version string, its length and its first and last sentences. Any
// edit to the wording therefore fails here until these expectations are updated together.
TEST(Consent, NoticeIsTheConfirmedText) {
    EXPECT_EQ(CONSENT_NOTICE_VERSION, "tolvan-meet-2026-10-08");
    EXPECT_EQ(CONSENT_NOTICE.size(), 211u);
    EXPECT_TRUE(CONSENT_NOTICE.starts_with("Everyone on this call must know it is being recorded and transcribed."));
    EXPECT_TRUE(CONSENT_NOTICE.ends_with("Say so at the start of the call before you continue."));
}

// Clock readings taken before and after build_consent bracket its confirmed_at. The last check
// shows the stored text is exactly what format_timestamp writes for that instant, with a "+00:00"
// offset rather than another spelling of UTC.
TEST(Consent, BuildConsentIsConfirmedNow) {
    const auto before = util::now_utc();
    const auto c = build_consent();
    const auto after = util::now_utc();
    EXPECT_EQ(c.notice_version, CONSENT_NOTICE_VERSION);
    EXPECT_EQ(c.notice, CONSENT_NOTICE);
    EXPECT_EQ(c.method, "reminder-confirmed");
    EXPECT_TRUE(c.announced);
    auto at = util::parse_rfc3339(c.confirmed_at);
    ASSERT_TRUE(at) << c.confirmed_at;
    EXPECT_LE(before, *at);
    EXPECT_LE(*at, after);
    EXPECT_TRUE(c.confirmed_at.ends_with("+00:00")) << c.confirmed_at;
    EXPECT_EQ(util::format_timestamp(*at), c.confirmed_at);
}

// A new meeting starts in Recording status with no end time, an empty transcript and engine name,
// and no remote id, url or error. The consent passed in is stored as given, and started_at is
// bracketed by clock readings as in the consent test.
TEST(NewLocalMeeting, FillsTheRecordOfARecordingThatBegins) {
    auto consent = build_consent();
    const auto before = util::now_utc();
    auto made = new_local_meeting("Title", "ev", "teams", {{"a@x.example", "Ann"}}, state::Mode::Standard, consent);
    const auto after = util::now_utc();
    ASSERT_TRUE(made) << made.error().full_text();
    const meeting::LocalMeeting& m = *made;

    // The id must be a canonical hyphenated uuid. The next two checks read the version digit at
    // index 14 and the variant digit at index 19 of that form.
    EXPECT_TRUE(util::is_canonical_uuid(m.id)) << m.id;
    EXPECT_EQ(m.id[14], '4');                              // version 4
    EXPECT_NE(std::string("89ab").find(m.id[19]), std::string::npos);  // RFC 4122 variant
    EXPECT_EQ(m.title, "Title");
    EXPECT_EQ(m.calendar_event_id, "ev");
    EXPECT_EQ(m.platform, "teams");
    EXPECT_EQ(m.attendees, (std::vector<Attendee>{{"a@x.example", "Ann"}}));
    auto started = util::parse_rfc3339(m.started_at);
    ASSERT_TRUE(started);
    EXPECT_LE(before, *started);
    EXPECT_LE(*started, after);
    EXPECT_FALSE(m.ended_at);
    EXPECT_EQ(m.mode, state::Mode::Standard);
    EXPECT_EQ(m.consent, consent);
    EXPECT_EQ(m.status, meeting::MeetingStatus::Recording);
    EXPECT_TRUE(m.transcript.empty());
    EXPECT_EQ(m.transcript_engine, "");
    EXPECT_FALSE(m.remote_id);
    EXPECT_FALSE(m.remote_url);
    EXPECT_FALSE(m.error);
}

// A set keeps each distinct id once, so a size of 200 after 200 meetings means no two of them got
// the same id.
TEST(NewLocalMeeting, EveryMeetingGetsAnIdOfItsOwn) {
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i)
        ids.insert(new_local_meeting("t", std::nullopt, "other", {}, state::Mode::Private, build_consent()).value().id);
    EXPECT_EQ(ids.size(), 200u);
}

}  // namespace
}  // namespace tolvan::commands
