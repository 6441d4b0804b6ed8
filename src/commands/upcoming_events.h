// The page command upcoming_events: the user's calls of the coming day, for
// the home screen.
#pragma once

#include "state/app_state.h"
#include "util/error.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tolvan::commands {

// Takes an access token (valid_access_token; its error text is the reply, and
// no request is made), fetches the events on the blocking pool and replies
// their JSON forms in list order (an empty array when there are none); a
// failed fetch replies the ApiError's display text. Each event is its record,
// keys in declared order.
util::Task<Result<util::json::Record>> upcoming_events(state::AppState& app, util::Runtime& rt);

}  // namespace tolvan::commands
