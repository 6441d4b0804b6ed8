// The tray menu and its handler, bringing the main window forward, and the
// set-up step, against the in-memory shell.
#include <gtest/gtest.h>

#include "config/icon.h"
#include "lib/menu.h"
#include "lib/setup.h"
#include "platform/secrets/memory_store.h"
#include "platform/shell/memory_app.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

namespace {

using namespace tolvan::platform::shell;
using tolvan::lib::handle_menu_event;
using tolvan::lib::show_main_window;
using Ops = std::vector<std::string>;

TEST(TrayMenu, FourItemsInOrder) {
    auto items = tolvan::lib::tray_menu_items();
    ASSERT_EQ(items.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {
        {"open", "Open Tolvan Meet"}, {"record", "Record a call\xE2\x80\xA6"}, {"stop", "Stop recording"}, {"quit", "Quit"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i].id, expected[i].first);
        EXPECT_EQ(items[i].text, expected[i].second);
        EXPECT_TRUE(items[i].enabled);
    }
}

TEST(TrayMenu, TraySettings) {
    auto icon = tolvan::config::default_window_icon();
    auto spec = tolvan::lib::tray_spec(icon);
    EXPECT_EQ(spec.id, "tolvan");
    EXPECT_EQ(spec.icon.rgba, icon.rgba);
    EXPECT_TRUE(spec.icon_as_template);
    EXPECT_EQ(spec.tooltip, "Tolvan Meet");
    EXPECT_EQ(spec.menu.size(), 4u);
    EXPECT_TRUE(spec.on_menu_event);
}

// Handling "open" when a window labelled "main" exists records three operations in this order
// (show, unminimize, focus) and emits no event.
TEST(TrayMenu, OpenShowsUnminimizesAndFocusesMain) {
    MemoryApp app;
    app.add_window("main");
    handle_menu_event(app, "open");
    EXPECT_EQ(app.window_ops(), (Ops{"show main", "unminimize main", "focus main"}));
    EXPECT_TRUE(app.events().empty());
}

// The "meet-room" window is present but never touched, so "record" reaches only "main". It then
// emits one "tray-record" event whose payload is null.
TEST(TrayMenu, RecordBringsMainForwardThenEmitsTrayRecord) {
    MemoryApp app;
    app.add_window("main");
    app.add_window("meet-room");
    handle_menu_event(app, "record");
    EXPECT_EQ(app.window_ops(), (Ops{"show main", "unminimize main", "focus main"}));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "tray-record");
    EXPECT_TRUE(events[0].payload.is_null());
}

// With no "main" window, "open" does nothing at all. "record" still emits its event, so the emit
// does not depend on the window being found.
TEST(TrayMenu, WithoutMainOpenDoesNothingAndRecordOnlyEmits) {
    MemoryApp app;
    app.add_window("meet-room");
    handle_menu_event(app, "open");
    EXPECT_TRUE(app.window_ops().empty());
    handle_menu_event(app, "record");
    EXPECT_TRUE(app.window_ops().empty());
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].name, "tray-record");
}

// fail_emit makes the emit fail. The handler must neither throw nor stop, and the three window
// operations are still recorded because they happen before the emit.
TEST(TrayMenu, AFailedEmitIsIgnored) {
    MemoryApp app;
    app.add_window("main");
    app.fail_emit("no page");
    handle_menu_event(app, "record");
    EXPECT_EQ(app.window_ops().size(), 3u);
}

// "stop" is an accepted id that, with nothing recording, leaves windows, events and exits
// untouched.
TEST(TrayMenu, StopWithNothingRecordingChangesNothing) {
    MemoryApp app;
    app.add_window("main");
    handle_menu_event(app, "stop");
    EXPECT_TRUE(app.window_ops().empty());
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(app.exits().empty());
}

// "quit" asks the app to exit once, with code 0.
TEST(TrayMenu, QuitExitsWithZero) {
    MemoryApp app;
    handle_menu_event(app, "quit");
    EXPECT_EQ(app.exits(), std::vector<int>{0});
}

TEST(TrayMenu, UnknownIdsAreIgnored) {
    MemoryApp app;
    app.add_window("main");
    // Ids are matched exactly, so a different case, a trailing space, the empty string or an id
    // outside the four all fall through without effect.
    for (const char* id : {"", "Open", "quit ", "settings", "QUIT"}) handle_menu_event(app, id);
    EXPECT_TRUE(app.window_ops().empty());
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(app.exits().empty());
}

using tolvan::platform::secrets::MemoryStore;

// Runs setup_with with the build's configuration and an in-memory secret store. By default that
// store is empty, so no tokens are found.
tolvan::Result<void> setup_in_memory(MemoryApp& app, std::unique_ptr<MemoryStore> store = std::make_unique<MemoryStore>()) {
    return tolvan::lib::setup_with(app, tolvan::state::BuildConfig::from_build(), std::move(store));
}

TEST(Setup, RegistersTheSharedStateForTheDataFolder) {
    tolvan::test::TempDir dir;
    MemoryApp app(dir / "data" / "com.tolvan.meet");
    app.set_default_window_icon(tolvan::config::default_window_icon());
    // The store is seeded with one JSON token item. Setup must parse it and place the access token
    // on the registered state.
    auto store = std::make_unique<MemoryStore>(R"({"access_token":"a.b.c","refresh_token":null,"expires_at":9})");
    ASSERT_TRUE(setup_in_memory(app, std::move(store)));
    auto state = app.state<tolvan::state::AppState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->data_dir, dir / "data" / "com.tolvan.meet");
    // Setup creates the data folder itself; the TempDir starts without it.
    EXPECT_TRUE(std::filesystem::is_directory(state->data_dir));
    ASSERT_TRUE(state->tokens);  // read from the keyring item at start
    EXPECT_EQ(state->tokens->access_token, "a.b.c");
    // A second value of the type would be dropped; the registered one stays.
    EXPECT_FALSE(app.manage(std::shared_ptr<tolvan::state::AppState>()));
    // The pointer returned before the rejected manage call is still the registered one.
    EXPECT_EQ(app.state<tolvan::state::AppState>(), state);
}

// Setup builds the tray from the same spec as tray_spec. Clicking its items goes through the
// spec's callback into handle_menu_event: "record" emits one event and "quit" exits with 0.
TEST(Setup, BuildsTheTrayWhoseChoicesReachTheHandler) {
    tolvan::test::TempDir dir;
    MemoryApp app(dir / "data");
    app.add_window("main");
    app.set_default_window_icon(tolvan::config::default_window_icon());
    auto r = setup_in_memory(app);
    ASSERT_TRUE(r) << r.error().full_text();
    auto tray = app.tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "tolvan");
    EXPECT_EQ(tray->icon.rgba, tolvan::config::default_window_icon().rgba);
    EXPECT_EQ(tray->menu.size(), 4u);
    app.click_tray_item("record");
    ASSERT_EQ(app.events().size(), 1u);
    app.click_tray_item("quit");
    EXPECT_EQ(app.exits(), std::vector<int>{0});
}

// A default MemoryApp resolves no data folder. The resolver's error text comes back unchanged, and
// neither the tray nor the state is registered, so the folder is resolved before either is made.
TEST(Setup, FailsWithTheResolversErrorWithoutAHomeFolder) {
    MemoryApp app;  // no data folder can be resolved
    app.set_default_window_icon(tolvan::config::default_window_icon());
    auto r = setup_in_memory(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "unknown path: no home folder could be determined");
    EXPECT_FALSE(app.tray());
    EXPECT_EQ(app.state<tolvan::state::AppState>(), nullptr);
}

TEST(SetupDeathTest, StopsWithIconWhenTheContextHasNone) {
    // The "threadsafe" style runs the death statement in a freshly executed copy of the test
    // binary rather than a plain forked copy of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tolvan::test::TempDir dir;
    // With no default window icon on the app, setup ends the process with code 101. Its stderr
    // must be exactly "icon" and a newline, since the pattern is anchored at both ends.
    EXPECT_EXIT(
        {
            MemoryApp app(dir / "data");
            (void)setup_in_memory(app);
        },
        testing::ExitedWithCode(101), "^icon\n$");
}

}  // namespace
