// A reply from the maker's services nested far deeper than any real one: the
// calendar answers 500 with its error member an array inside an array 400,000
// deep (about 800 kB), on every request. The user still gets home, sees the
// calendar as unavailable, and the program goes on running through the
// reminder passes that fetch the same reply again and again.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace tolvan::e2e {
namespace {

using nlohmann::json;

class OutsideReplies : public SignedInE2e {};

TEST_F(OutsideReplies, ADeeplyNestedFailureReplyIsReadAsNoJsonAndTheProgramGoesOn) {
    constexpr std::size_t kDepth = 400000;
    const std::string body = "{\"error\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    services.calendar.get(kCalendarPath, [&body](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(body, "application/json");
    });
    state::Settings settings = state::default_settings();
    settings.auto_start = true;  // the reminder passes fetch the calendar too
    sign_in(settings);
    if (HasFatalFailure()) return;
    start_signed_in({{"TOLVAN_TEST_REMINDER_INTERVAL_MS", "1000"}});
    if (IsSkipped() || HasFatalFailure()) return;

    // Home: the failed reply's body counts as null.
    ASSERT_TRUE(app->wait_for("#app", 30s, "Calendar unavailable: 500: null"))
        << app->text("#app").value_or("") << "\n" << app->stderr_text();
    auto direct = app->invoke("upcoming_events");
    EXPECT_EQ(direct, (std::pair<std::string, json>{"err", "500: null"}));

    // Reminder passes, one a second, each getting the same reply: the program
    // outlives several of them and still answers.
    const std::size_t seen = services.calendar.requests_to(kCalendarPath).size();
    ASSERT_TRUE(poll([&] { return services.calendar.requests_to(kCalendarPath).size() >= seen + 3; }, 30s))
        << app->stderr_text();
    EXPECT_TRUE(app->running()) << app->stderr_text();
    auto state = app->invoke("get_state");
    EXPECT_EQ(state.first, "ok") << state.second.dump();
    EXPECT_TRUE(app->running());
    auto shot = app->screenshot_to(screenshot_file("calendar-unavailable"));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->has_content());
}

}  // namespace
}  // namespace tolvan::e2e
