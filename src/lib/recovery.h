// The repair at start of the meetings that the last run of the program left
// unfinished (it runs no code at exit, so a quit, a crash or a power failure
// leave each record with the status it last had on disk).
#pragma once

#include "platform/shell/app.h"
#include "state/app_state.h"
#include "util/runtime.h"

namespace tolvan::lib {

inline constexpr const char* kClosedWhileRecordingText =
    "Tolvan Meet closed while this was recording, so the audio is incomplete.";

// For every readable meeting, newest first: one left "recording" becomes
// "failed" with kClosedWhileRecordingText (its capture died with the process;
// a failed save is left for the next start), one left "transcribing" or
// "sending" gets a new pipeline run, and the others are left alone. Waits for
// nothing, sends no event and never fails. Runs on the GTK thread in setup,
// right after AppState is registered.
void recover_interrupted_meetings(state::AppState& state, platform::shell::App& app);
void recover_interrupted_meetings(state::AppState& state, platform::shell::App& app, util::Runtime& rt);

}  // namespace tolvan::lib
