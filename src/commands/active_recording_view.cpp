/*
 * Reads the recording in progress for the commands: each function takes the recording lock, copies
 * what it needs and returns the copy, so no caller keeps the lock. A source whose level cell is
 * not set reads as 0.
 */
#include "commands/active_recording_view.h"

#include <mutex>

namespace tolvan::commands {

std::optional<RecordingSummary> active_recording_summary(state::AppState& state) {
    std::lock_guard lock(state.recording_lock);
    if (!state.recording) return std::nullopt;
    const meeting::LocalMeeting& m = state.recording->meeting;
    return RecordingSummary{m.id, m.title, m.started_at, m.mode};
}

std::optional<LevelReading> active_levels(state::AppState& state) {
    std::lock_guard lock(state.recording_lock);
    if (!state.recording) return std::nullopt;
    const auto& capture = state.recording->capture;
    LevelReading r;
    if (capture.mic_level) r.mic = capture.mic_level->load();
    if (capture.system_level) r.system = capture.system_level->load();
    return r;
}

bool is_being_recorded(state::AppState& state, const meeting::LocalMeeting& meeting) {
    {
        std::lock_guard lock(state.recording_lock);
        // Matched by id, not by object, so a record freshly loaded from disk still counts as the
        // one being recorded.
        if (state.recording && state.recording->meeting.id == meeting.id) return true;
    }
    // Only one recording starts at a time, and until its capture runs its
    // record is the one still marked "recording".
    return meeting.status == meeting::MeetingStatus::Recording && state.starting.load();
}

}  // namespace tolvan::commands
