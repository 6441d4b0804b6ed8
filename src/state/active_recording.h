// The recording in progress, kept in AppState::recording while a call is
// recorded: the running capture (its stop signal, level cells and thread) and
// the meeting as it was last saved. Empty whenever nothing records.
#pragma once

#include "capture/capture.h"
#include "meeting/store.h"

namespace tolvan::state {

struct ActiveRecording {
    capture::CaptureHandle capture;
    meeting::LocalMeeting meeting;
};

}  // namespace tolvan::state
