// A signed-in user joins a Corvath Meet room from home: the room's page opens
// in a window of its own, loaded from the meetings service without the user's
// credentials, while the main window stays on home.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "fixtures/services/meetings_room.h"

namespace tolvan::e2e {
namespace {

using nlohmann::json;

class Join : public SignedInE2e {};

TEST_F(Join, ARoomLinkFromHomeOpensTheRoomsPageInAWindowOfItsOwn) {
    test::FakeMeetingRoom room(services.meetings);
    services.calendar.get(kCalendarPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"events":[]})", "application/json");
    });
    sign_in(state::default_settings());
    start_signed_in();
    if (HasFatalFailure()) return;

    const std::string path = std::string(test::kMeetingRoomPrefix) + "standup-42";
    ASSERT_TRUE(app->wait_for("form[data-form='join'] input[name='link']", 20s)) << app->stderr_text();
    ASSERT_TRUE(app->execute("document.querySelector(\"form[data-form='join'] input[name='link']\").value = "
                             "arguments[0]; return true;",
                             json::array({" " + services.meetings.base_url() + path + "/ "})));
    ASSERT_TRUE(click_when_there("form[data-form='join'] button"));

    // The room window asks the meetings service for the room's page, as a
    // browser would: no bearer and no cookie of ours.
    ASSERT_TRUE(poll([&] { return !services.meetings.requests_to(path).empty(); }, 30s))
        << app->text("#app").value_or("") << app->stderr_text();
    const auto asked = services.meetings.requests_to(path).front();
    EXPECT_EQ(asked.method, "GET");
    EXPECT_EQ(asked.header("authorization"), "");
    EXPECT_EQ(asked.header("cookie"), "");

    // The main window is still on home, without an error.
    EXPECT_TRUE(app->find("button[data-act='record']"));
    EXPECT_FALSE(app->find("#app .error"));
    EXPECT_EQ(app->title(), "Tolvan Meet");
}

}  // namespace
}  // namespace tolvan::e2e
