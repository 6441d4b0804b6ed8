// What the commands read of the recording in progress, each under the
// recording lock held only for the copy.
#pragma once

#include <optional>
#include <string>

#include "meeting/store.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace tolvan::commands {

// The meeting being recorded, as get_state reports it.
struct RecordingSummary {
    std::string id;
    std::string title;
    std::string started_at;
    state::Mode mode = state::Mode::Private;
};

// The latest level of each source.
struct LevelReading {
    float mic = 0;
    float system = 0;
};

// None while nothing is recorded (a recording that is still starting included).
std::optional<RecordingSummary> active_recording_summary(state::AppState& state);
std::optional<LevelReading> active_levels(state::AppState& state);

// Whether `meeting` is the one being recorded, or the one whose recording is
// being started right now (its record is written before its capture runs).
bool is_being_recorded(state::AppState& state, const meeting::LocalMeeting& meeting);

}  // namespace tolvan::commands
