// levels, save_settings, list_meetings and join_corvath_meet through the
// dispatcher, as the page calls them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "commands/local.h"
#include "dispatcher_fixture.h"
#include "state/settings.h"

namespace {

using nlohmann::json;
using tolvan::meeting::MeetingStatus;
using tolvan::test::DispatcherTest;
using tolvan::test::make_meeting;
using tolvan::test::read_file;

using LocalCommands = DispatcherTest;

// ---- levels ----

TEST_F(LocalCommands, LevelsWithoutARecordingIsNull) {
    auto r = call("levels");
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE(r->is_null());
}

// levels reads the shared LevelCell values of the active capture. Fresh cells read 0.0, and a NaN
// or infinite value is sent as null.
TEST_F(LocalCommands, LevelsDuringARecordingAreTheCellsLatestValues) {
    auto mic = std::make_shared<tolvan::capture::LevelCell>();
    auto system = std::make_shared<tolvan::capture::LevelCell>();
    {
        tolvan::capture::CaptureHandle handle;
        handle.mic_level = mic;
        handle.system_level = system;
        std::lock_guard lock(state_->recording_lock);
        // Installed under recording_lock, the lock levels reads under.
        state_->recording.emplace(tolvan::state::ActiveRecording{
            std::move(handle), make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Recording)});
    }
    auto r = call("levels");
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, json({{"mic", 0.0}, {"system", 0.0}}));  // no block delivered yet

    mic->store(0.5f);
    system->store(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(*call("levels"), json({{"mic", 0.5}, {"system", nullptr}}));
    system->store(std::numeric_limits<float>::infinity());
    mic->store(0.125f);
    EXPECT_EQ(*call("levels"), json({{"mic", 0.125}, {"system", nullptr}}));
    system->store(0.75f);
    EXPECT_EQ(*call("levels"), json({{"mic", 0.125}, {"system", 0.75}}));

    {
        std::lock_guard lock(state_->recording_lock);
        state_->recording.reset();
    }
    EXPECT_TRUE(call("levels")->is_null());
}

TEST(LevelJson, FiniteLevelsAreWidenedAndOthersAreNull) {
    EXPECT_EQ(tolvan::commands::level_json(0.25f), json(0.25));
    // The float is widened as it is, so 0.1f compares equal to its double value, not to 0.1.
    EXPECT_EQ(tolvan::commands::level_json(0.1f), json(static_cast<double>(0.1f)));
    EXPECT_EQ(tolvan::commands::level_json(0.0f), json(0.0));
    EXPECT_TRUE(tolvan::commands::level_json(std::numeric_limits<float>::quiet_NaN()).is_null());
    EXPECT_TRUE(tolvan::commands::level_json(std::numeric_limits<float>::infinity()).is_null());
    EXPECT_TRUE(tolvan::commands::level_json(-std::numeric_limits<float>::infinity()).is_null());
}

// ---- save_settings ----

TEST_F(LocalCommands, SaveSettingsWithOnlyTheModeStoresDefaultsForTheRest) {
    {
        // Non-default values are set first, so the test shows that omitted fields fall back to
        // defaults rather than keeping the old values.
        std::lock_guard lock(state_->settings_lock);
        state_->settings = {tolvan::state::Mode::Private, "small.en", "de", false, 15, true};
    }
    // The unknown "theme" key is ignored rather than refused.
    auto r = call("save_settings", {{"settings", {{"mode", "standard"}, {"theme", "dark"}}}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE(r->is_null());

    tolvan::state::Settings expected;
    expected.mode = tolvan::state::Mode::Standard;
    EXPECT_EQ(tolvan::state::settings_snapshot(*state_), expected);
    // The file is written with two-space indent, keys in declared order and no trailing newline.
    EXPECT_EQ(read_file(state_->data_dir / "settings.json"),
              "{\n  \"mode\": \"standard\",\n  \"localModel\": \"base.en\",\n  \"language\": \"en\",\n"
              "  \"autoStart\": true,\n  \"leadMinutes\": 1,\n  \"keepAudio\": false\n}");
}

TEST_F(LocalCommands, SaveSettingsStoresEveryValueAsGiven) {
    // No range or name checks: an unknown model and a negative leadMinutes are stored as given.
    json settings = {{"mode", "standard"}, {"localModel", "no-such-model"}, {"language", "auto"},
                     {"autoStart", false},  {"leadMinutes", -3},            {"keepAudio", true}};
    ASSERT_TRUE(call("save_settings", {{"settings", settings}}));
    tolvan::state::Settings expected{tolvan::state::Mode::Standard, "no-such-model", "auto", false, -3, true};
    EXPECT_EQ(tolvan::state::settings_snapshot(*state_), expected);
    EXPECT_EQ(tolvan::state::read_settings_file(state_->data_dir), expected);
}

TEST_F(LocalCommands, SaveSettingsWithAnUnusableValueChangesNothing) {
    tolvan::state::Settings before{tolvan::state::Mode::Standard, "tiny.en", "sv", false, 5, true};
    ASSERT_TRUE(tolvan::state::save_settings_file(state_->data_dir, before));
    {
        std::lock_guard lock(state_->settings_lock);
        state_->settings = before;
    }
    const std::string file_before = read_file(state_->data_dir / "settings.json");

    // Variant names are case-sensitive.
    EXPECT_EQ(failure("save_settings", {{"settings", {{"mode", "Standard"}}}}),
              "invalid args `settings` for command `save_settings`: unknown variant `Standard`, expected "
              "`private` or `standard`");
    // leadMinutes must be an integer; 1.5 is refused as i64.
    EXPECT_EQ(failure("save_settings", {{"settings", {{"leadMinutes", 1.5}}}}),
              "invalid args `settings` for command `save_settings`: invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(tolvan::state::settings_snapshot(*state_), before);
    EXPECT_EQ(read_file(state_->data_dir / "settings.json"), file_before);
}

TEST_F(LocalCommands, SaveSettingsIntoAnUnwritableFolderKeepsMemoryUnchanged) {
    // Root ignores permission bits, so a file replaces the folder to make the write fail either
    // way.
    if (::geteuid() == 0) {
        // Root writes through permission bits: make the data folder's path
        // unusable instead, with a file where the folder should be.
        std::filesystem::remove_all(state_->data_dir);
        tolvan::test::write_file(state_->data_dir, "not a folder");
    } else {
        ::chmod(state_->data_dir.c_str(), 0500);
    }
    const auto before = tolvan::state::settings_snapshot(*state_);
    auto text = failure("save_settings", {{"settings", {{"mode", "standard"}}}});
    EXPECT_FALSE(text.empty());
    // The failure must come from the write, not from reading the arguments.
    EXPECT_EQ(text.find("invalid args"), std::string::npos) << text;
    // A failed write leaves the in-memory settings unchanged.
    EXPECT_EQ(tolvan::state::settings_snapshot(*state_), before);
    ::chmod(state_->data_dir.c_str(), 0700);
}

// ---- list_meetings ----

TEST_F(LocalCommands, ListMeetingsWithoutAFolderIsEmpty) {
    // A missing meetings folder gives an empty array, not an error.
    auto r = call("list_meetings");
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, json::array());
}

// Sorted newest first by start time, fractional seconds included (09:00:00.5 before 09:00:00). A
// folder that is no id and a record that does not parse are skipped.
TEST_F(LocalCommands, ListMeetingsIsNewestFirstWithWholeRecords) {
    auto older = make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Sent, "Older");
    older.transcript = {{"me", 0.5, 1.25, "Hello"}, {"others", 2, 3.5, "Hi"}};
    older.remote_id = "r-1";
    stored(older);
    auto newest = stored(make_meeting("2026-03-02T09:00:00.5+00:00", MeetingStatus::Failed, "Newest"));
    auto middle = stored(make_meeting("2026-03-02T09:00:00+00:00", MeetingStatus::Transcribing, "Middle"));
    // Not a meeting: a folder that is no id, and a record that does not read.
    std::filesystem::create_directories(state_->meetings_dir / "notes");
    auto broken = make_meeting("2026-03-03T09:00:00+00:00", MeetingStatus::Sent);
    std::filesystem::create_directories(state_->meetings_dir / broken.id);
    tolvan::test::write_file(state_->meetings_dir / broken.id / "meeting.json", "{\"id\":");

    auto r = call("list_meetings");
    ASSERT_TRUE(r) << r.error().full_text();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0]["title"], "Newest");
    EXPECT_EQ((*r)[1]["title"], "Middle");
    EXPECT_EQ((*r)[2], json::parse(tolvan::meeting::write_meeting_compact(older)));
    // Whole records come back, all 15 members.
    EXPECT_EQ((*r)[2].size(), 15u);
    EXPECT_EQ((*r)[2]["transcript"][1]["text"], "Hi");
    // A missing remote id is sent as null.
    EXPECT_TRUE((*r)[0]["remoteId"].is_null());
}

// ---- join_corvath_meet ----

struct RoomCase {
    const char* link;
    // A null room marks a link that must be refused.
    const char* room;  // nullptr: refused
};

// The link is trimmed of Unicode white space and trailing slashes, and its last segment is kept. A
// segment holding a space, a dot, a non-ASCII letter, "?", "#" or "%" is refused.
TEST(RoomFromLink, TakesTheLastPieceOfATrimmedLink) {
    const RoomCase cases[] = {
        {"  https://meet.example/m/team-standup_1/ \n", "team-standup_1"},
        {"https://meet.example/m/abc///", "abc"},
        {"abc-123_x", "abc-123_x"},
        {"\u3000abc\u2003", "abc"},  // Unicode white space
        {"m/ABCxyz09", "ABCxyz09"},
        {"", nullptr},
        {" \t\n ", nullptr},
        {"///", nullptr},
        {" / / ", nullptr},
        {"https://meet.example/m/room one", nullptr},
        {"https://meet.example/m/room.one", nullptr},
        {"https://meet.example/m/r\u00e4um", nullptr},
        {"https://meet.example/m/room?pwd=1", nullptr},
        {"https://meet.example/m/room#top", nullptr},
        {"https://meet.example/m/room%20x", nullptr},
    };
    for (const auto& c : cases) {
        auto room = tolvan::commands::room_from_link(c.link);
        if (c.room == nullptr) {
            // gtest evaluates the streamed message only on failure, that is when room holds a
            // value, so *room is not read when the optional is empty.
            EXPECT_FALSE(room) << "link [" << c.link << "] gave " << *room;
        } else {
            ASSERT_TRUE(room) << "link [" << c.link << "]";
            EXPECT_EQ(*room, c.room) << "link [" << c.link << "]";
        }
    }
}

// The label is "meet-" plus the room, and the URL is the base plus "/m/" plus the room. No focus
// operation happens for a new window.
TEST_F(LocalCommands, JoinOpensTheRoomPageInAWindowOfItsOwn) {
    auto r = call("join_corvath_meet", {{"link", " https://meet.example/m/team-standup/ "}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE(r->is_null());
    auto windows = app_.created_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].label, "meet-team-standup");
    EXPECT_EQ(windows[0].url, "https://meet.example/m/team-standup");
    EXPECT_EQ(windows[0].title, "Corvath Meet");
    EXPECT_EQ(windows[0].width, 1100);
    EXPECT_EQ(windows[0].height, 720);
    EXPECT_TRUE(app_.window_ops().empty());
}

// The label keeps only the first 24 characters of the room, so rooms with the same first 24
// characters share one window. Later joins focus it, and it keeps the URL of the first room.
TEST_F(LocalCommands, JoinReusesTheWindowOfRoomsThatShareTheirFirst24Characters) {
    const std::string room30 = "abcdefghijklmnopqrstuvwx-12345";
    ASSERT_EQ(room30.size(), 30u);
    ASSERT_TRUE(call("join_corvath_meet", {{"link", "https://meet.example/m/" + room30}}));
    ASSERT_TRUE(call("join_corvath_meet", {{"link", room30}}));
    ASSERT_TRUE(call("join_corvath_meet", {{"link", "abcdefghijklmnopqrstuvwx-other"}}));
    auto windows = app_.created_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].label, "meet-abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(windows[0].url, "https://meet.example/m/" + room30);
    EXPECT_EQ(app_.window_ops(),
              (std::vector<std::string>{"focus meet-abcdefghijklmnopqrstuvwx", "focus meet-abcdefghijklmnopqrstuvwx"}));

    // Once the user closed it, the next join builds it again.
    app_.remove_window("meet-abcdefghijklmnopqrstuvwx");
    ASSERT_TRUE(call("join_corvath_meet", {{"link", room30}}));
    EXPECT_EQ(app_.created_windows().size(), 2u);
}

TEST_F(LocalCommands, JoinRefusesWhatIsNoRoomAndOpensNothing) {
    // Each of these links is refused with the same text.
    for (const char* link : {"   ", "//", "https://meet.example/m/a b", "https://meet.example/m/room?pwd=1",
                             "https://meet.example/m/x.y", "r\u00e4um"}) {
        EXPECT_EQ(failure("join_corvath_meet", {{"link", link}}), "That is not a corvath-meet link or room id.")
            << link;
    }
    EXPECT_TRUE(app_.created_windows().empty());
}

TEST_F(LocalCommands, JoinRepliesTheWindowLayersFailure) {
    // The window layer's own failure text is passed to the page unchanged.
    app_.fail_create_window("the window could not be built");
    EXPECT_EQ(failure("join_corvath_meet", {{"link", "abc"}}), "the window could not be built");
}

class JoinWithABadBase : public DispatcherTest {
    // An unparsable base makes building the room URL fail after the link itself was accepted.
    void adjust_config(tolvan::state::BuildConfig& c) override { c.meetings_base_url = "not a url"; }
};

TEST_F(JoinWithABadBase, RepliesTheUrlParsersText) {
    // The text comes from the URL parser and is only checked for not being the room-refusal text.
    auto text = failure("join_corvath_meet", {{"link", "abc"}});
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "That is not a corvath-meet link or room id.");
    EXPECT_TRUE(app_.created_windows().empty());
}

}  // namespace
