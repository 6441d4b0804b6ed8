// The page in the real program's window (WebKitGTK under the test session's
// display), drawn from the program's own commands: a signed-in user with two
// earlier meetings and one call later today sees them on home, opens the sent
// meeting with Corvath's notes, and goes back.
#include <gtest/gtest.h>


#include "e2e/calendar_time.h"
#include "e2e/e2e_fixture.h"
#include "fixtures/services/meetings_notes.h"
#include "meeting/store.h"

namespace tolvan::e2e {
namespace {

using nlohmann::json;

meeting::LocalMeeting stored_meeting(const std::string& id, const std::string& title, const std::string& started,
                                     meeting::MeetingStatus status) {
    meeting::LocalMeeting m;
    m.id = id;
    m.title = title;
    m.platform = "zoom";
    m.started_at = started;
    m.ended_at = started;
    m.status = status;
    m.consent.notice_version = "2026-01";
    m.consent.notice = "Everyone was told.";
    m.consent.confirmed_at = started;
    m.consent.method = "reminder-confirmed";
    m.consent.announced = true;
    return m;
}

class PageReal : public E2e {};

TEST_F(PageReal, HomeAndAMeetingFromTheProgramsOwnCommands) {
    const std::string access_token =
        store_signed_in_tokens({{"zunoId", "zuno-page"}, {"email", "ada@example.test"}, {"displayName", "Ada Page"},
                                {"orgSlug", "tolvan"}});

    // What the program will find: a sent meeting with its remote id, and a
    // failed one whose title is markup that must come out as text.
    auto sent = stored_meeting("0b5e1b9e-3c2f-4d7a-9f00-000000000001", "Roadmap review", "2026-12-01T09:00:00.123Z",
                               meeting::MeetingStatus::Sent);
    sent.remote_id = "rm-42";
    sent.remote_url = "https://corvath.example.test/m/rm-42";
    // Speakers as the pipeline stores them; the page names them.
    sent.transcript = {{"me", 0.0, 2.0, "Shall we start?"}, {"others", 2.5, 4.0, "Yes, go ahead."}};
    sent.transcript_engine = "whisper.cpp:base.en";
    auto failed = stored_meeting("0b5e1b9e-3c2f-4d7a-9f00-000000000002", "<b id=\"markup\">Budget</b> & plans",
                                 "2026-12-02T10:00:00Z", meeting::MeetingStatus::Failed);
    failed.error = "the meetings service answered 500";
    ASSERT_TRUE(meeting::save_meeting(home.meetings_dir(), sent));
    ASSERT_TRUE(meeting::save_meeting(home.meetings_dir(), failed));

    // Corvath's calendar has one call in two hours; its notes for the sent meeting are ready.
    const json events = {{{"id", "ev-page"},
                          {"summary", "Design crit"},
                          {"start", {{"dateTime", rfc3339(std::chrono::system_clock::now() + std::chrono::hours(2))}}},
                          {"hangoutLink", "https://meet.google.com/abc-defg-hij"}}};
    services.calendar.get("/api/intelligence/calendar/upcoming", [events](const httplib::Request&, httplib::Response& res) {
        res.set_content(json{{"events", events}}.dump(), "application/json");
    });
    test::FakeMeetingNotes notes(services.meetings);
    notes.set_data("rm-42", {{"status", "ready"},
                             {"summary",
                              {{"overview", "The roadmap holds until March."},
                               {"decisions", {"Ship the beta in January"}},
                               {"actionItems", {{{"text", "Send the slides"}, {"owner", "Ada Page"}}}}}}});

    start_app();
    ASSERT_TRUE(started);
    ASSERT_TRUE(page_ready()) << app->stderr_text();

    // Home, from get_state, upcoming_events and list_meetings.
    ASSERT_TRUE(app->wait_for(".who", 20s, "Ada Page")) << app->text("#app").value_or("") << app->stderr_text();
    ASSERT_TRUE(app->wait_for("#app", 20s, "Design crit")) << app->text("#app").value_or("");
    const std::string home_text = app->text("#app").value_or("");
    EXPECT_NE(home_text.find("Google Meet"), std::string::npos) << home_text;
    EXPECT_NE(home_text.find("Roadmap review"), std::string::npos) << home_text;
    EXPECT_NE(home_text.find("<b id=\"markup\">Budget</b> & plans"), std::string::npos) << home_text;  // as text
    EXPECT_LT(home_text.find("Budget"), home_text.find("Roadmap review")) << "newest first";
    EXPECT_FALSE(app->find("#markup")) << "a stored title was drawn as markup";
    auto shot = app->screenshot_to(screenshot_file("page-home"));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->has_content()) << shot->colours << " colours, dominant " << shot->dominant_share;
    // The calendar was asked with the stored user's token.
    auto calls = services.calendar.requests_to("/api/intelligence/calendar/upcoming");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().header("authorization"), "Bearer " + access_token);

    // The sent meeting, from get_meeting with Corvath's notes.
    ASSERT_TRUE(app->click("a[data-meeting='" + sent.id + "']"));
    ASSERT_TRUE(app->wait_for("#app", 20s, "The roadmap holds until March.")) << app->text("#app").value_or("");
    const std::string meeting_text = app->text("#app").value_or("");
    for (const char* expected : {"Roadmap review", "Ship the beta in January", "Send the slides", "Open in Corvath",
                                 "Transcript (2 lines)"}) {
        EXPECT_NE(meeting_text.find(expected), std::string::npos) << expected << " in " << meeting_text;
    }
    // The transcript, opened: each line under the label the page draws for its speaker.
    ASSERT_TRUE(app->click("details summary"));
    ASSERT_TRUE(app->wait_for("details", 20s, "Yes, go ahead.")) << app->text("details").value_or("");
    auto labels = app->execute(
        "return [...document.querySelectorAll('details .line .spk')].map(s => [s.innerText, s.className]);");
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, json::parse(R"([["You", "spk me"], ["Others", "spk others"]])"));
    const std::string lines = app->text("details").value_or("");
    EXPECT_LT(lines.find("You"), lines.find("Shall we start?")) << lines;
    EXPECT_LT(lines.find("Shall we start?"), lines.find("Others")) << lines;
    EXPECT_LT(lines.find("Others"), lines.find("Yes, go ahead.")) << lines;
    ASSERT_FALSE(notes.requests().empty());
    EXPECT_EQ(notes.requests().back().header("authorization"), "Bearer " + access_token);
    auto meeting_shot = app->screenshot_to(screenshot_file("page-meeting"));
    ASSERT_TRUE(meeting_shot);
    EXPECT_TRUE(meeting_shot->has_content());

    // Back home, and into the failed one: its error and the retry button.
    ASSERT_TRUE(app->click("button[data-act='back']"));
    ASSERT_TRUE(app->wait_for("a[data-meeting='" + failed.id + "']", 20s));
    ASSERT_TRUE(app->click("a[data-meeting='" + failed.id + "']"));
    ASSERT_TRUE(app->wait_for("button[data-act='retry']", 20s, "Try again")) << app->text("#app").value_or("");
    EXPECT_NE(app->text("#app").value_or("").find("the meetings service answered 500"), std::string::npos);
}

}  // namespace
}  // namespace tolvan::e2e
