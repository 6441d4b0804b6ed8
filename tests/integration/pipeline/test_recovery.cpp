// The repair at start of meetings left unfinished by the last run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "config/icon.h"
#include "integration/pipeline/world.h"
#include "lib/recovery.h"
#include "lib/setup.h"
#include "platform/secrets/memory_store.h"
#include "platform/shell/memory_app.h"

namespace tolvan::test {
namespace {

using meeting::LocalMeeting;
using meeting::MeetingStatus;
using meeting::Segment;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Recovery : public ::testing::Test {
protected:
    void SetUp() override { world.sign_in(); }

    // A runtime with one worker starts the runs one after the other, in the
    // order they were spawned, each up to its first wait.
    void recover() { lib::recover_interrupted_meetings(*world.state, world.app, one_worker); }

    PipelineWorld world;
    util::Runtime one_worker{util::real_clock(), util::Runtime::Options{.workers = 1}};
};

TEST_F(Recovery, ActsOnEachMeetingByItsStatus) {
    LocalMeeting recording = world.add_meeting(state::Mode::Standard, MeetingStatus::Recording,
                                               "2026-03-01T09:00:00+00:00");
    recording.ended_at.reset();
    recording.error = "an earlier error";
    ASSERT_TRUE(meeting::save_meeting(world.state->meetings_dir, recording));
    world.write_recording(world.mic(recording.id));
    world.write_recording(world.system(recording.id));

    // Cut off while transcribing: its audio is gone, so its new run fails.
    LocalMeeting transcribing = world.add_meeting(state::Mode::Private, MeetingStatus::Transcribing,
                                                  "2026-03-01T11:00:00+00:00");
    // Cut off while sending: its new run sends it.
    LocalMeeting sending = world.add_meeting(state::Mode::Standard, MeetingStatus::Sending,
                                             "2026-03-01T12:00:00+00:00");
    sending.transcript = {Segment{"me", 1.0, 2.0, "Hello"}};
    sending.transcript_engine = "whisper:corvath-plane";
    ASSERT_TRUE(meeting::save_meeting(world.state->meetings_dir, sending));

    LocalMeeting sent = world.add_meeting(state::Mode::Standard, MeetingStatus::Sent, "2026-03-01T08:00:00+00:00");
    LocalMeeting failed = world.add_meeting(state::Mode::Standard, MeetingStatus::Failed, "2026-03-01T07:00:00+00:00");
    const std::string sent_bytes = read_file(world.folder(sent.id) / "meeting.json");
    const std::string failed_bytes = read_file(world.folder(failed.id) / "meeting.json");

    recover();

    // Marked at once, before recover() returned.
    LocalMeeting repaired = world.load(recording.id);
    EXPECT_EQ(repaired.status, MeetingStatus::Failed);
    EXPECT_EQ(repaired.error, "Tolvan Meet closed while this was recording, so the audio is incomplete.");
    EXPECT_EQ(repaired.ended_at, std::nullopt);
    repaired.status = recording.status;
    repaired.error = recording.error;
    EXPECT_EQ(repaired, recording);  // nothing else changed
    EXPECT_TRUE(std::filesystem::exists(world.mic(recording.id)));
    EXPECT_TRUE(std::filesystem::exists(world.system(recording.id)));

    ASSERT_TRUE(world.app.wait_for(transcribing.id, 2));
    ASSERT_TRUE(world.app.wait_for(sending.id, 2));
    EXPECT_EQ(world.load(transcribing.id).status, MeetingStatus::Failed);
    EXPECT_EQ(world.load(transcribing.id).error, "the recording's audio is gone; it cannot be transcribed");
    EXPECT_EQ(world.load(sending.id).status, MeetingStatus::Sent);
    EXPECT_EQ(world.upload.uploads().size(), 1u);

    // Newest first: the sending meeting's run began before the transcribing one's.
    auto events = world.app.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().id, sending.id);
    for (const auto& e : events) {
        EXPECT_NE(e.id, recording.id);  // no event for the meetings marked failed
        EXPECT_NE(e.id, sent.id);
        EXPECT_NE(e.id, failed.id);
    }
    EXPECT_EQ(read_file(world.folder(sent.id) / "meeting.json"), sent_bytes);
    EXPECT_EQ(read_file(world.folder(failed.id) / "meeting.json"), failed_bytes);
}

TEST_F(Recovery, TwoInterruptedRunsStartNewestFirst) {
    LocalMeeting older = world.add_meeting(state::Mode::Standard, MeetingStatus::Transcribing,
                                           "2026-03-01T10:00:00+00:00");
    LocalMeeting newer = world.add_meeting(state::Mode::Standard, MeetingStatus::Transcribing,
                                           "2026-03-02T10:00:00+00:00");
    recover();
    ASSERT_TRUE(world.app.wait_for(older.id, 2));
    ASSERT_TRUE(world.app.wait_for(newer.id, 2));
    auto events = world.app.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].id, newer.id);
    EXPECT_EQ(events[0].status, MeetingStatus::Transcribing);
}

TEST_F(Recovery, WithoutAMeetingsFolderNothingHappens) {
    recover();
    EXPECT_FALSE(std::filesystem::exists(world.state->meetings_dir));
    EXPECT_THAT(world.app.events(), IsEmpty());
}

TEST_F(Recovery, AMeetingThatCannotBeWrittenStaysRecordingUntilALaterStart) {
    LocalMeeting first = world.add_meeting(state::Mode::Standard, MeetingStatus::Recording,
                                           "2026-03-02T10:00:00+00:00");
    LocalMeeting second = world.add_meeting(state::Mode::Standard, MeetingStatus::Recording,
                                            "2026-03-01T10:00:00+00:00");
    {
        NoFileGrowth no_growth;  // both saves fail, and the loop goes on
        recover();
    }
    EXPECT_EQ(world.load(first.id).status, MeetingStatus::Recording);
    EXPECT_EQ(world.load(second.id).status, MeetingStatus::Recording);

    recover();  // the next start
    EXPECT_EQ(world.load(first.id).status, MeetingStatus::Failed);
    EXPECT_EQ(world.load(second.id).status, MeetingStatus::Failed);
    EXPECT_THAT(world.app.events(), IsEmpty());
}

// The program's own start: set-up repairs the meetings before it builds the
// tray, and the runs it starts go on after it returned.
TEST(SetUp, RepairsTheInterruptedMeetings) {
    TempDir dir;
    const std::filesystem::path data = dir / "data";
    LocalMeeting recording;
    LocalMeeting transcribing;
    {
        // The last run of the program left these behind.
        PipelineWorld last_run;
        recording = last_run.add_meeting(state::Mode::Standard, MeetingStatus::Recording);
        transcribing = last_run.add_meeting(state::Mode::Private, MeetingStatus::Transcribing);
        std::filesystem::rename(last_run.state->data_dir, data);
    }
    platform::shell::MemoryApp app(data);
    app.set_default_window_icon(config::default_window_icon());
    auto r = lib::setup_with(app, state::BuildConfig::from_build(), std::make_unique<platform::secrets::MemoryStore>());
    ASSERT_TRUE(r) << r.error().full_text();
    ASSERT_TRUE(app.tray());

    auto state = app.state<state::AppState>();
    ASSERT_NE(state, nullptr);
    auto repaired = meeting::load_meeting(state->meetings_dir, recording.id);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->status, MeetingStatus::Failed);
    EXPECT_EQ(repaired->error, lib::kClosedWhileRecordingText);

    // The resumed run fails (its audio is gone) and says so twice.
    for (int i = 0; i < 60000 && app.events().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "meeting-updated");
        EXPECT_EQ(e.payload, transcribing.id);
    }
    for (int i = 0; i < 10000 && state->running_meetings.contains(transcribing.id); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto resumed = meeting::load_meeting(state->meetings_dir, transcribing.id);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, MeetingStatus::Failed);
    EXPECT_EQ(resumed->error, "the recording's audio is gone; it cannot be transcribed");
}

}  // namespace
}  // namespace tolvan::test
