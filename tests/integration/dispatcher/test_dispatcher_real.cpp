// The dispatcher in the real shell under the test session's display: the page
// calls the application's commands through its bridge and gets their replies,
// and a failing command's text arrives exactly as the command wrote it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "integration/shell/shell_fixture.h"
#include "lib/setup.h"
#include "meeting/store.h"
#include "platform/secrets/memory_store.h"
#include "platform/shell/plugins.h"
#include "state/app_state.h"
#include "state/build_config.h"
#include "util/uuid.h"

namespace {

using namespace tolvan::platform::shell;
using namespace std::chrono_literals;
using nlohmann::json;

class DispatcherInTheShell : public ::testing::Test {
protected:
    tolvan::test::PrivateXdg xdg;  // first: before GLib reads the folders
    tolvan::test::OutsideServer meetings_service;

    std::unique_ptr<GtkApp> start() {
        GtkApp::Options o;
        o.context = tolvan::test::fixture_context();
        o.plugins = {opener_plugin(), notification_plugin(), updater_plugin(), process_plugin()};
        auto config = tolvan::state::BuildConfig::from_build();
        config.meetings_base_url = meetings_service.origin();
        // The program's own set-up: it registers the state and installs the dispatcher.
        o.setup = [config](App& app) {
            return tolvan::lib::setup_with(app, config, std::make_unique<tolvan::platform::secrets::MemoryStore>());
        };
        auto app = GtkApp::create(std::move(o));
        EXPECT_TRUE(app) << (app ? "" : app.error().full_text());
        if (!app) return nullptr;
        auto started = (*app)->start();
        EXPECT_TRUE(started) << (started ? "" : started.error().full_text());
        EXPECT_TRUE((*app)->wait_loaded("main"));
        return std::move(*app);
    }

    static json eval(GtkApp& app, const std::string& body) {
        auto r = app.evaluate("main", body);
        EXPECT_TRUE(r) << (r ? "" : r.error().full_text()) << "\n" << body;
        return r ? *r : json("<failed>");
    }

    // The failure text the page's promise is rejected with, and its JS type.
    static json rejection(GtkApp& app, const std::string& call) {
        return eval(app, "try { await " + call + "; return 'resolved' } catch (e) { return typeof e + ':' + e }");
    }
};

TEST_F(DispatcherInTheShell, ThePageGetsTheRepliesOfItsCommands) {
    auto app = start();
    ASSERT_TRUE(app);
    auto state = app->state<tolvan::state::AppState>();
    ASSERT_NE(state, nullptr);

    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('list_meetings')"), json::array());
    auto got = eval(*app, "return await window.__TOLVAN__.invoke('get_state')");
    EXPECT_EQ(got["signedIn"], false);
    EXPECT_EQ(got["recording"], nullptr);
    EXPECT_EQ(got["dataDir"], state->data_dir.string());
    EXPECT_EQ(got["noticeVersion"], "tolvan-meet-2026-10-08");
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('levels', {})"), nullptr);

    tolvan::meeting::LocalMeeting m;
    m.id = tolvan::util::new_uuid_v4().value();
    m.title = "Design review \u00e9";
    m.platform = "meet";
    m.started_at = "2026-03-01T09:00:00+00:00";
    m.status = tolvan::meeting::MeetingStatus::Sent;
    m.transcript = {{"me", 0.1, 2.5, "Hello"}};
    ASSERT_TRUE(tolvan::meeting::save_meeting(state->meetings_dir, m));
    auto list = eval(*app, "return await window.__TOLVAN__.invoke('list_meetings')");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], json::parse(tolvan::meeting::write_meeting_compact(m)));
    // A task command: answered from the runtime, delivered on the GTK thread.
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('get_meeting', {id: '" + m.id + "'})"),
              (json{{"meeting", list[0]}, {"notes", nullptr}}));

    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('save_settings', {settings: {mode: 'standard',"
                         " leadMinutes: 3}})"),
              nullptr);
    auto settings = tolvan::state::settings_snapshot(*state);
    EXPECT_EQ(settings.mode, tolvan::state::Mode::Standard);
    EXPECT_EQ(settings.lead_minutes, 3);
    EXPECT_TRUE(std::filesystem::exists(state->data_dir / "settings.json"));

    // The room window, opened once and only focused the second time.
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('join_corvath_meet', {link: ' " +
                             meetings_service.url("/m/abc_1/") + " '})"),
              nullptr);
    ASSERT_TRUE(app->wait_loaded("meet-abc_1"));
    auto room = *app->window_state("meet-abc_1");
    EXPECT_EQ(room.title, "Corvath Meet");
    EXPECT_EQ(room.uri, meetings_service.url("/m/abc_1"));
    EXPECT_FALSE(room.has_bridge);
    EXPECT_EQ(eval(*app, "return await window.__TOLVAN__.invoke('join_corvath_meet', {link: 'abc_1'})"), nullptr);
    EXPECT_EQ(app->window_state("meet-abc_1")->uri, meetings_service.url("/m/abc_1"));
}

TEST_F(DispatcherInTheShell, AFailingCommandsTextArrivesUnchanged) {
    auto app = start();
    ASSERT_TRUE(app);
    EXPECT_EQ(rejection(*app, "window.__TOLVAN__.invoke('join_corvath_meet', {link: 'https://x.example/m/a.b'})"),
              "string:That is not a corvath-meet link or room id.");
    EXPECT_EQ(rejection(*app, "window.__TOLVAN__.invoke('join_corvath_meet', {})"),
              "string:command join_corvath_meet missing required key link");
    EXPECT_EQ(rejection(*app, "window.__TOLVAN__.invoke('save_settings', {settings: {mode: 'loud'}})"),
              "string:invalid args `settings` for command `save_settings`: unknown variant `loud`, expected "
              "`private` or `standard`");
    EXPECT_EQ(rejection(*app, "window.__TOLVAN__.invoke('Levels')"), "string:Command Levels not found");
    EXPECT_EQ(rejection(*app, "window.__TOLVAN__.invoke('stop_recording')"), "string:Not recording.");
    EXPECT_EQ(rejection(*app, "window.__TOLVAN__.invoke('upcoming_events')"), "string:not signed in");
    EXPECT_EQ(rejection(*app, "window.__TOLVAN__.invoke('get_meeting', {id: 'not-a-meeting'})"),
              "string:Meeting not found.");
    EXPECT_EQ(rejection(*app, "window.__TOLVAN__.invoke('get_meeting', {id: 12})"),
              "string:invalid args `id` for command `get_meeting`: invalid type: integer `12`, expected a string");
}

}  // namespace
