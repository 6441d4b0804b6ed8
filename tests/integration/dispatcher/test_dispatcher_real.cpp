// The dispatcher in the real shell under the test session's display: the page
// calls the application's commands through its bridge and gets their replies,
// records in their order, and a failing command's text arrives exactly as the
// command wrote it.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>

#include "calendar/event.h"
#include "fixtures/services/calendar.h"
#include "fixtures/services/fake_server.h"
#include "fixtures/services/identity.h"
#include "fixtures/services/meetings_notes.h"
#include "integration/shell/shell_fixture.h"
#include "lib/reminders.h"
#include "lib/setup.h"
#include "meeting/store.h"
#include "platform/secrets/memory_store.h"
#include "platform/shell/plugins.h"
#include "state/app_state.h"
#include "state/build_config.h"
#include "util/runtime.h"
#include "util/time.h"
#include "util/uuid.h"

namespace {

using namespace tolvan::platform::shell;
using namespace std::chrono_literals;
using nlohmann::json;

class DispatcherInTheShell : public ::testing::Test {
protected:
    tolvan::test::PrivateXdg xdg;  // first: before GLib reads the folders
    tolvan::test::OutsideServer meetings_service;

    std::unique_ptr<GtkApp> start(std::function<void(tolvan::state::BuildConfig&)> adjust = {}) {
        GtkApp::Options o;
        o.context = tolvan::test::fixture_context();
        o.plugins = {opener_plugin(), notification_plugin(), updater_plugin(), process_plugin()};
        auto config = tolvan::state::BuildConfig::from_build();
        config.meetings_base_url = meetings_service.origin();
        if (adjust) adjust(config);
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

// Each reply and event as the page's own script sees it: JSON.stringify of the
// value inside the page, compared whole. Records keep their declared order (a
// log line its order in the file); get_state and get_meeting are in byte order.
TEST_F(DispatcherInTheShell, ThePageGetsEachRecordInItsOrder) {
    tolvan::test::FakeServer services;
    tolvan::test::FakeIdentityService identity(services);
    tolvan::test::FakeCalendarService calendar(services);
    tolvan::test::FakeMeetingNotes notes(services);
    auto app = start([&](tolvan::state::BuildConfig& c) {
        c.identity_base_url = services.base_url();
        c.calendar_base_url = services.base_url();
        c.meetings_base_url = services.base_url();
    });
    ASSERT_TRUE(app);
    auto state = app->state<tolvan::state::AppState>();
    ASSERT_NE(state, nullptr);
    {
        auto guard = state->tokens_lock.lock_blocking();
        state->tokens = tolvan::state::Tokens{tolvan::test::make_access_token({{"zunoId", "zuno-1"}}), "refresh-1",
                                              static_cast<std::int64_t>(std::time(nullptr)) + 3600};
    }
    tolvan::meeting::LocalMeeting m;
    m.id = tolvan::util::new_uuid_v4().value();
    m.title = "Design review";
    m.platform = "meet";
    m.attendees = {{"ada@example.test", "Ada"}};
    m.started_at = "2026-03-01T09:00:00+00:00";
    m.status = tolvan::meeting::MeetingStatus::Sent;
    m.transcript = {{"me", 0.5, 2.25, "Hello"}};
    m.remote_id = "r-1";
    ASSERT_TRUE(tolvan::meeting::save_meeting(state->meetings_dir, m));
    notes.set_data("r-1", {{"status", "ready"}, {"summary", {{"overview", "Fine."}, {"actionItems", json::array()}}}});
    // A call that starts in half a minute: due now, with the default lead.
    const auto soon = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) + 30s;
    const std::string start_text = tolvan::util::format_calendar_time(soon);
    calendar.set_events_reply({{"events", {tolvan::test::FakeCalendarService::google_event(
                                              "ev-1", "Design sync", start_text, "", "https://meet.google.com/abc-defg-hij")}}});
    const std::string event_text = R"({"id":"ev-1","title":"Design sync","start":")" + start_text +
                                   R"(","end":null,"joinUrl":"https://meet.google.com/abc-defg-hij","platform":"meet",)"
                                   R"("attendees":[]})";

    const auto page_text = [&](const std::string& call) {
        auto got = eval(*app, "return JSON.stringify(await " + call + ")");
        return got.is_string() ? got.get<std::string>() : got.dump();
    };
    // The text of a free value: every object's members in byte order of the key.
    const auto in_byte_order = [](const std::string& text) {
        auto value = tolvan::util::json::parse_value(text);
        return value ? tolvan::util::json::write_compact(*value) : std::string("<not JSON>");
    };

    // meeting-due, sent by a reminder pass to the page that listens for it.
    eval(*app, "window.dueSeen = new Promise(r => window.__TOLVAN__.listen('meeting-due',"
               " e => r(e.payload))); return 1");
    tolvan::util::Runtime runtime;
    runtime.block_on([&] { return tolvan::lib::reminder_pass(*app, runtime); });
    const std::string due = page_text("window.dueSeen");

    struct Row {
        const char* what;
        std::string got;
        std::string expected;
    };
    std::vector<Row> rows = {
        {"list_meetings", page_text("window.__TOLVAN__.invoke('list_meetings')"),
         "[" + tolvan::meeting::write_meeting_compact(m) + "]"},
        {"upcoming_events", page_text("window.__TOLVAN__.invoke('upcoming_events')"), "[" + event_text + "]"},
        {"meeting-due", due, event_text},
        {"sign_in_device_start", page_text("window.__TOLVAN__.invoke('sign_in_device_start')"),
         R"({"device_code":"dev-code-1","user_code":"WDJB-MJHT","verification_uri":"https://id.example.test/device",)"
         R"("verification_uri_complete":"https://id.example.test/device?user_code=WDJB-MJHT","interval":5,)"
         R"("expires_in":600})"},
    };
    const std::string get_state = page_text("window.__TOLVAN__.invoke('get_state')");
    rows.push_back({"get_state", get_state, in_byte_order(get_state)});
    const std::string get_meeting = page_text("window.__TOLVAN__.invoke('get_meeting', {id: '" + m.id + "'})");
    rows.push_back({"get_meeting", get_meeting, in_byte_order(get_meeting)});
    // Last: the log holds the lines of the requests above, and one of our own
    // whose keys are not in byte order.
    {
        std::ofstream(state->net_log.path, std::ios::app | std::ios::binary) << "{\"z\":1,\"a\":[2.5,\"x\"],\"m\":null}\n";
    }
    std::ifstream log_file(state->net_log.path, std::ios::binary);
    std::string line, lines;
    while (std::getline(log_file, line)) lines += (lines.empty() ? "" : ",") + line;
    rows.push_back({"network_log", page_text("window.__TOLVAN__.invoke('network_log')"), "[" + lines + "]"});

    for (const auto& row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
    // The two free values are not in their building order by chance: they start with the first key by bytes.
    EXPECT_EQ(get_state.rfind(R"({"dataDir":)", 0), 0u) << get_state;
    EXPECT_EQ(get_meeting.rfind(R"({"meeting":{"attendees":)", 0), 0u) << get_meeting;
    EXPECT_NE(get_meeting.find(R"("notes":{"actionItems":[],"status":"ready")"), std::string::npos) << get_meeting;
    EXPECT_NE(lines.find(R"({"z":1,"a":[2.5,"x"],"m":null})"), std::string::npos);
}

}  // namespace
