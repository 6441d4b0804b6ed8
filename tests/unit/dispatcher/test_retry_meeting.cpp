// retry_meeting's lookup and its refusals of a meeting that something else is
// writing right now.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "commands/local.h"
#include "dispatcher_fixture.h"

namespace {

using tolvan::commands::PipelineHooks;
using tolvan::meeting::MeetingStatus;
using tolvan::test::DispatcherTest;
using tolvan::test::make_meeting;

// Calls retry_meeting directly, with hooks in place of the pipeline. running_ answers whether a
// run is in progress for an id, and spawned_ records each id the command asks to start.
class RetryMeeting : public DispatcherTest {
protected:
    PipelineHooks hooks() {
        return {[this](std::string_view id) { return running_.count(std::string(id)) > 0; },
                [this](const std::string& id) { spawned_.push_back(id); }};
    }

    tolvan::Result<void> retry(const std::string& id) { return tolvan::commands::retry_meeting(*state_, id, hooks()); }

    // Installs m as the active recording, holding recording_lock while the shared slot is filled.
    void record(const tolvan::meeting::LocalMeeting& m) {
        std::lock_guard lock(state_->recording_lock);
        state_->recording.emplace(tolvan::state::ActiveRecording{{}, m});
    }

    std::set<std::string> running_;
    std::vector<std::string> spawned_;
};

// Transcribing and Sending are retried here too, because no hook reports a run. The refusals below
// therefore rest on the running set and the recording state, not on the stored status.
TEST_F(RetryMeeting, AStoredMeetingInAnyFinishedStateIsStartedAgain) {
    for (auto status : {MeetingStatus::Failed, MeetingStatus::Sent, MeetingStatus::Transcribing, MeetingStatus::Sending}) {
        auto m = stored(make_meeting("2026-03-01T09:00:00+00:00", status));
        auto r = retry(m.id);
        ASSERT_TRUE(r) << r.error().full_text();
        ASSERT_FALSE(spawned_.empty());
        EXPECT_EQ(spawned_.back(), m.id);
    }
    // One start per status, four in all.
    EXPECT_EQ(spawned_.size(), 4u);
}

TEST_F(RetryMeeting, AnIdThatDoesNotLoadIsNotFound) {
    auto unreadable = make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Failed);
    std::filesystem::create_directories(state_->meetings_dir / unreadable.id);
    tolvan::test::write_file(state_->meetings_dir / unreadable.id / "meeting.json", "{}");
    auto empty_folder = make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Failed);
    std::filesystem::create_directories(state_->meetings_dir / empty_folder.id);
    auto stored_one = stored(make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Failed));

    // Each id fails to load in its own way: not a UUID, empty, a path climbing out of the folder,
    // a record holding only {}, a folder with no record, and a fresh UUID with no folder. All give
    // the same message and start nothing.
    for (const std::string& id : {std::string("not-a-uuid"), std::string(""), std::string("../meetings"),
                                  unreadable.id, empty_folder.id, tolvan::util::new_uuid_v4().value()}) {
        auto r = retry(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().full_text(), "Meeting not found.") << id;
    }
    EXPECT_TRUE(spawned_.empty());
}

TEST_F(RetryMeeting, TheMeetingBeingRecordedIsRefused) {
    auto m = stored(make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Recording));
    record(m);
    auto r = retry(m.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "This meeting is still being recorded.");

    // Another meeting retries while this one records.
    auto other = stored(make_meeting("2026-02-01T09:00:00+00:00", MeetingStatus::Failed));
    // A recording refuses only its own meeting; another stored meeting still starts.
    EXPECT_TRUE(retry(other.id));
    EXPECT_EQ(spawned_, std::vector<std::string>{other.id});
}

TEST_F(RetryMeeting, AMeetingWhoseRecordingIsStartingIsRefused) {
    auto m = stored(make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Recording));
    // With starting set and no active recording yet, the meeting is refused with the same message
    // as during a recording.
    state_->starting.store(true);
    auto r = retry(m.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "This meeting is still being recorded.");
    state_->starting.store(false);
    EXPECT_TRUE(spawned_.empty());
}

TEST_F(RetryMeeting, AMeetingWhosePipelineRunsIsRefused) {
    auto m = stored(make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Transcribing));
    running_.insert(m.id);
    auto r = retry(m.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "This meeting is already being processed.");
    EXPECT_TRUE(spawned_.empty());

    // Once the id is out of the running set, the same retry is accepted.
    running_.clear();  // the run ended
    EXPECT_TRUE(retry(m.id));
    EXPECT_EQ(spawned_, std::vector<std::string>{m.id});
}

// Through the dispatcher, on the real pipeline and its set of running meetings.
TEST_F(RetryMeeting, TheCommandStartsOneRunAndRefusesASecondWhileItRuns) {
    auto m = stored(make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Failed));
    // Entering the id into the real running set by hand makes the dispatcher see a run in
    // progress.
    ASSERT_TRUE(state_->running_meetings.try_enter(m.id));  // a run in progress
    auto refused = call("retry_meeting", {{"id", m.id}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "This meeting is already being processed.");
    // The id must leave the set again so the next call can enter it.
    state_->running_meetings.leave(m.id);

    auto r = call("retry_meeting", {{"id", m.id}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE(r->is_null());
    // The run ends on its own (this record has neither audio nor transcript)
    // and says so to the page.
    auto ended = [&] {
        // Both must hold at once: a meeting-updated event carrying this id, and the id gone from
        // the running set.
        for (const auto& e : app_.events()) {
            if (e.name == "meeting-updated" && e.payload == m.id && !state_->running_meetings.contains(m.id)) return true;
        }
        return false;
    };
    // Polls every 10 ms for at most 3000 tries, about 30 seconds.
    for (int i = 0; i < 3000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended());

    // Through the dispatcher as well, an id that is not a UUID reads as not found.
    EXPECT_EQ(failure("retry_meeting", {{"id", "not-a-uuid"}}), "Meeting not found.");
}

}  // namespace
