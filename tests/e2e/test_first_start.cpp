// First start on a fresh home: the sign-in screen drawn by the real page from
// the real state, then a sign-in through the default browser and the fake
// identity service, the tokens in the keyring, and home with today's calls.
#include <gtest/gtest.h>


#include "e2e/calendar_time.h"
#include "e2e/e2e_fixture.h"
#include "e2e/tray.h"

#include "fixtures/services/identity.h"

namespace tolvan::e2e {
namespace {

using nlohmann::json;

class FirstStart : public E2e {};

TEST_F(FirstStart, ShowsTheSignInScreenFromTheRealState) {
    ServicedTray tray;
    ASSERT_TRUE(tray.ok()) << "could not own org.kde.StatusNotifierWatcher";
    start_app();
    ASSERT_TRUE(started);
    EXPECT_EQ(app->title(), "Tolvan Meet");
    ASSERT_TRUE(page_ready()) << app->stderr_text();

    // The tray is there with its menu, on the session bus.
    ASSERT_TRUE(tray.wait_for_item(app->pid(), 20s)) << app->stderr_text();
    auto entries = tray.menu();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].label, "Open Tolvan Meet");
    EXPECT_EQ(entries[3].label, "Quit");

    auto state = app->invoke("get_state");
    ASSERT_EQ(state.first, "ok") << state.second.dump();
    EXPECT_EQ(state.second["signedIn"], false);
    EXPECT_TRUE(state.second["identity"].is_null());
    EXPECT_TRUE(state.second["recording"].is_null());
    EXPECT_EQ(state.second["version"], "0.1.1");
    EXPECT_EQ(state.second["dataDir"], home.data_dir().string());

    ASSERT_TRUE(app->wait_for("button[data-act='sign-in']", 20s, "Sign in with Zuno-ID")) << app->stderr_text();
    EXPECT_TRUE(app->find("button[data-act='device']"));
    auto shot = app->screenshot_to(screenshot_file("first-start-sign-in"));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->has_content()) << shot->colours << " colours, dominant " << shot->dominant_share;

    // A signed-out first start asks nothing of the account services.
    EXPECT_TRUE(services.identity.requests().empty());
    EXPECT_TRUE(services.calendar.requests().empty());
    EXPECT_TRUE(home.browser_visits().empty());
}

TEST_F(FirstStart, BrowserSignInEndsOnHomeWithTheCalendarsCalls) {
    test::FakeIdentityService identity(services.identity);
    identity.set_claims({{"zunoId", "zuno-e2e"}, {"email", "ada@example.test"}, {"displayName", "Ada Lovelace"},
                         {"orgSlug", "tolvan"}});
    const auto soon = std::chrono::system_clock::now() + std::chrono::hours(2);
    const auto later = soon + std::chrono::hours(1);
    // Corvath's calendar, answering Google-shaped events to the signed-in user's token.
    const json events = {{"events",
                          {{{"id", "ev-1"},
                            {"summary", "Quarterly planning"},
                            {"start", {{"dateTime", rfc3339(soon)}}},
                            {"end", {{"dateTime", rfc3339(later)}}},
                            {"hangoutLink", "https://meet.google.com/abc-defg-hij"}},
                           {{"id", "ev-2"},
                            {"summary", "Design review"},
                            {"start", {{"dateTime", rfc3339(later)}}},
                            {"end", {{"dateTime", rfc3339(later + std::chrono::minutes(30))}}}}}}};
    services.calendar.get(kCalendarPath, [&identity, events](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != "Bearer " + identity.last_access_token()) {
            res.status = 401;
            res.set_content(R"({"error":"unauthorized"})", "application/json");
            return;
        }
        res.set_content(events.dump(), "application/json");
    });

    start_app();
    ASSERT_TRUE(started);
    ASSERT_TRUE(page_ready()) << app->stderr_text();
    ASSERT_EQ(app->invoke("get_state").first, "ok");
    ASSERT_TRUE(app->wait_for("button[data-act='sign-in']", 20s, "Sign in with Zuno-ID")) << app->stderr_text();
    ASSERT_TRUE(app->click("button[data-act='sign-in']"));

    // The browser was given the identity service's authorize page, consented,
    // and was sent back to the program's loopback callback.
    ASSERT_TRUE(poll([&] { return identity.tokens_issued() >= 1; }, 30s))
        << "browser: " << ::testing::PrintToString(home.browser_visits()) << "\n"
        << app->stderr_text();
    auto visits = home.browser_visits();
    ASSERT_FALSE(visits.empty());
    EXPECT_EQ(visits[0].rfind(services.identity.base_url(), 0), 0u) << visits[0];

    // Home, with the calendar's calls, read with the new token.
    ASSERT_TRUE(app->wait_for("#app", 30s, "Quarterly planning")) << app->text("#app").value_or("") << "\n"
                                                                   << app->stderr_text();
    EXPECT_TRUE(app->wait_for("#app", 5s, "Design review"));
    auto state = app->invoke("get_state");
    ASSERT_EQ(state.first, "ok");
    EXPECT_EQ(state.second["signedIn"], true);
    EXPECT_EQ(state.second["identity"]["email"], "ada@example.test");

    // The tokens are in the keyring, and only there.
    auto stored = stored_tokens();
    ASSERT_TRUE(stored);
    auto tokens = json::parse(*stored);
    EXPECT_EQ(tokens["access_token"], identity.last_access_token());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.data_dir())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(test::read_file(entry.path()).find(identity.last_access_token()), std::string::npos)
            << entry.path();
    }
    auto calendar_calls = services.calendar.requests_to(kCalendarPath);
    ASSERT_FALSE(calendar_calls.empty());
    EXPECT_EQ(calendar_calls.back().header("authorization"), "Bearer " + identity.last_access_token());

    auto shot = app->screenshot_to(screenshot_file("first-start-home"));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->has_content()) << shot->colours << " colours, dominant " << shot->dominant_share;
}

}  // namespace
}  // namespace tolvan::e2e
