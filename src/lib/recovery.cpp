/*
 * At start, walks the stored meetings and moves each one an earlier run left in an in-between
 * status forward: an unfinished recording is marked failed, an unfinished processing run is
 * started again.
 */
#include "lib/recovery.h"

#include "meeting/store.h"
#include "pipeline/pipeline.h"

namespace tolvan::lib {

void recover_interrupted_meetings(state::AppState& state, platform::shell::App& app) {
    // Uses the process-wide runtime for the spawned pipelines.
    recover_interrupted_meetings(state, app, util::Runtime::process());
}

void recover_interrupted_meetings(state::AppState& state, platform::shell::App& app, util::Runtime& rt) {
    for (meeting::LocalMeeting& m : meeting::list_local_meetings(state.meetings_dir)) {
        switch (m.status) {
            case meeting::MeetingStatus::Recording:
                m.status = meeting::MeetingStatus::Failed;
                m.error = kClosedWhileRecordingText;
                // Left "recording" on disk when this fails: the next start tries again.
                (void)meeting::save_meeting(state.meetings_dir, m);
                break;
            // A new pipeline run is spawned on rt and not awaited, so this loop finishes once all
            // are spawned.
            case meeting::MeetingStatus::Transcribing:
            case meeting::MeetingStatus::Sending:
                pipeline::spawn_pipeline(rt, app, m.id);
                break;
            // Finished meetings are untouched; the switch names every status, so a new status
            // needs its own case here.
            case meeting::MeetingStatus::Sent:
            case meeting::MeetingStatus::Failed:
                break;
        }
    }
}

}  // namespace tolvan::lib
