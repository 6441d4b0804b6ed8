// The two replies that gather several parts of the application: get_state,
// everything the page needs to choose and draw a screen, and get_meeting, one
// stored meeting with Corvath's notes once it was sent. Both run as tasks.
// Their objects have their members in byte order of the key.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/active_recording_view.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "util/error.h"
#include "util/runtime.h"

namespace tolvan::commands {

// The get_state object from what was read: the identity's JSON form (none
// when signed out), the settings, the recording (none when nothing records),
// and the constants and paths of `state`.
nlohmann::json state_reply(const state::AppState& state, const std::optional<nlohmann::json>& identity,
                           const state::Settings& settings, const std::optional<RecordingSummary>& recording);

// {"id", "mode", "startedAt", "title"} of the meeting being recorded.
nlohmann::json recording_json(const RecordingSummary& recording);

// get_state: who is signed in (waiting while a token refresh holds the
// tokens), the recording, the settings, the consent notice, the version and
// the two paths. Takes one lock at a time.
util::Task<Result<nlohmann::json>> get_state(state::AppState& state);

// get_meeting: {"meeting", "notes"} for a stored meeting, notes fetched from
// the meetings service when it has a remote id (null on any failure there).
// "Meeting not found." when the id does not load; nothing is sent then.
util::Task<Result<nlohmann::json>> get_meeting(state::AppState& state, util::Runtime& rt, std::string id);

}  // namespace tolvan::commands
