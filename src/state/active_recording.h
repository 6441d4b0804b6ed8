// The recording in progress, kept in AppState::recording: the running capture
// (its stop signal, level cells and thread) and the meeting as last saved.
// The recording feature fills in its members; until it does, nothing records
// and AppState::recording stays empty.
#pragma once

namespace tolvan::state {

struct ActiveRecording {};

}  // namespace tolvan::state
