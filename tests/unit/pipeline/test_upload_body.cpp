/*
 * Checks the meeting upload body. build_meeting_upload turns a LocalMeeting and the signed-in
 * Identity into an upload record, and write_meeting_upload writes that record as compact JSON with
 * its keys sorted. Two parameterized tables pin down how the user's display name is chosen and how
 * single transcript lines are written, including times that are not finite.
 */
#include "meeting/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tolvan::meeting {
namespace {

// Sets every field of a meeting, using quotes, a backslash, a tab, a newline and non-ASCII text to
// exercise JSON escaping. remote_id, error and status are set too, and the expected body shows
// they are not sent.
LocalMeeting sample_meeting() {
    LocalMeeting m;
    m.id = "0b6f7c9e-3a51-4c8e-9d2a-5f1e7b3c4d20";
    m.title = "Weekly \"sync\" \\ Ünïcode";
    m.calendar_event_id = "evt-1";
    m.platform = "zoom";
    m.attendees = {Attendee{"bo@example.test", "Bo"}, Attendee{"cy@example.test", std::nullopt}};
    m.started_at = "2026-03-01T10:00:00+00:00";
    m.ended_at = "2026-03-01T10:30:00.5+00:00";
    m.mode = state::Mode::Standard;
    m.consent = Consent{"2", "We record.\nOK?", "2026-03-01T09:59:58+00:00", "dialog", true};
    m.status = MeetingStatus::Sending;
    m.transcript = {Segment{"others", 0.5, 1.0, "Hi\tthere"}, Segment{"me", 1.0, 2.25, "Hello \"all\""}};
    m.transcript_engine = "whisper:corvath-plane";
    m.remote_id = "old";
    m.error = "old error";
    return m;
}

// Only this identity's id, name and org appear in the body; its email does not.
state::Identity sample_identity() { return state::Identity{"zuno-7", "ada@example.test", "Ada", "acme"}; }

TEST(MeetingUploadBody, EveryMemberInByteOrderWithExactTexts) {
    // Traced from the sample: the "me" segment takes the identity's name and id, while "others"
    // gets the fixed "Others" and a null id. org comes from the identity, connector is constant,
    // mode is written in lower case, 1.0 keeps its decimal point, and non-ASCII text is written
    // unescaped.
    const std::string expected =
        R"({"attendees":[{"email":"bo@example.test","name":"Bo"},{"email":"cy@example.test","name":null}],)"
        R"("calendarEventId":"evt-1","clientMeetingId":"0b6f7c9e-3a51-4c8e-9d2a-5f1e7b3c4d20",)"
        R"("connector":"meetings/desktop",)"
        R"("consent":{"announced":true,"confirmedAt":"2026-03-01T09:59:58+00:00","method":"dialog",)"
        R"("notice":"We record.\nOK?","noticeVersion":"2"},)"
        R"("endedAt":"2026-03-01T10:30:00.5+00:00","mode":"standard","org":"acme","platform":"zoom",)"
        R"("startedAt":"2026-03-01T10:00:00+00:00","title":"Weekly \"sync\" \\ Ünïcode",)"
        R"("transcript":[)"
        R"({"channel":"others","end":1.0,"speaker":"Others","speakerZunoId":null,"start":0.5,"text":"Hi\tthere"},)"
        R"({"channel":"me","end":2.25,"speaker":"Ada","speakerZunoId":"zuno-7","start":1.0,"text":"Hello \"all\""}],)"
        R"("transcriptEngine":"whisper:corvath-plane"})";
    EXPECT_EQ(write_meeting_upload(build_meeting_upload(sample_meeting(), sample_identity())), expected);
}

// Cleared optionals are written as null rather than dropped, and empty lists as [], so the body
// keeps the same keys whatever is missing.
TEST(MeetingUploadBody, AbsentValuesAreNullAndAnEmptyTranscriptAnEmptyArray) {
    LocalMeeting m = sample_meeting();
    m.calendar_event_id.reset();
    m.ended_at.reset();
    m.mode = state::Mode::Private;
    m.transcript.clear();
    m.transcript_engine = "whisper.cpp:base.en";
    m.attendees.clear();
    // With no org in the identity, "org" is null; with no name or email, the display name would be
    // "Me", but an empty transcript never uses it.
    state::Identity id{"zuno-7", std::nullopt, std::nullopt, std::nullopt};
    const std::string body = write_meeting_upload(build_meeting_upload(m, id));
    EXPECT_THAT(body, ::testing::StartsWith(R"({"attendees":[],"calendarEventId":null,)"));
    EXPECT_THAT(body, ::testing::HasSubstr(R"("endedAt":null,"mode":"private","org":null,)"));
    EXPECT_THAT(body, ::testing::EndsWith(R"("transcript":[],"transcriptEngine":"whisper.cpp:base.en"})"));
}

// One row of the display-name table. shown is the expected text and also the label gtest prints
// for the case.
struct NameCase {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::string shown;
};

// Without this, gtest would print the row's raw bytes in failure messages.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.shown; }

class DisplayName : public ::testing::TestWithParam<NameCase> {};

// Checks that upload_display_name chooses the name and that transcript_line puts whatever name it
// is given on a "me" segment.
TEST_P(DisplayName, ForTheUsersOwnLines) {
    state::Identity id{"z", GetParam().email, GetParam().name, std::nullopt};
    EXPECT_EQ(upload_display_name(id), GetParam().shown);
    auto line = transcript_line(Segment{"me", 1, 2, "x"}, upload_display_name(id), id.zuno_id);
    EXPECT_EQ(line.speaker, GetParam().shown);
}

// The fallback order, traced row by row: a name wins even when it is empty ("" stays ""), no name
// falls back to the email, and with neither the result is "Me".
INSTANTIATE_TEST_SUITE_P(Table, DisplayName,
                         ::testing::Values(NameCase{"Ada", "ada@example.test", "Ada"},
                                           NameCase{"", "ada@example.test", ""},
                                           NameCase{std::nullopt, "ada@example.test", "ada@example.test"},
                                           NameCase{std::nullopt, std::nullopt, "Me"}));

struct LineCase {
    Segment segment;
    std::string json;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.segment.speaker << " " << c.segment.text; }

class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, WrittenWithItsSpeakerAndTimes) {
    // The same name and id are passed for every row; only segments whose speaker is exactly "me"
    // take them.
    auto line = transcript_line(GetParam().segment, "Ada", "zuno-7");
    EXPECT_EQ(util::json::write_compact(transcript_line_to_json_value(line)), GetParam().json);
}

// NaN and the infinities have no JSON number form; the last rows expect them written as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, Line,
    ::testing::Values(
        LineCase{{"me", 3.0, 4.5, "mine"},
                 R"({"channel":"me","end":4.5,"speaker":"Ada","speakerZunoId":"zuno-7","start":3.0,"text":"mine"})"},
        LineCase{{"others", 0.1, 1e-7, "theirs"},
                 R"({"channel":"others","end":1e-07,"speaker":"Others","speakerZunoId":null,"start":0.1,"text":"theirs"})"},
        // any speaker text but exactly "me" is the other side, kept in channel
        LineCase{{"Me", 1.0, 2.0, "x"},
                 R"({"channel":"Me","end":2.0,"speaker":"Others","speakerZunoId":null,"start":1.0,"text":"x"})"},
        LineCase{{"host", 1.0, 2.0, "x"},
                 R"({"channel":"host","end":2.0,"speaker":"Others","speakerZunoId":null,"start":1.0,"text":"x"})"},
        // times that are not finite numbers go as null
        LineCase{{"me", kNaN, kInf, "x"},
                 R"({"channel":"me","end":null,"speaker":"Ada","speakerZunoId":"zuno-7","start":null,"text":"x"})"},
        LineCase{{"others", -kInf, 0.30000000000000004, "x"},
                 R"({"channel":"others","end":0.30000000000000004,"speaker":"Others","speakerZunoId":null,"start":null,"text":"x"})"}));

}  // namespace
}  // namespace tolvan::meeting
