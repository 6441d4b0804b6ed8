// Corvath's notes of a meeting that was sent: the summary, decisions and
// action items that the meetings service keeps under the meeting's remote id.
// They are fetched afresh for every look at the meeting and never stored.
#pragma once

#include <string>
#include <string_view>

#include "state/app_state.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tolvan::meeting {

// "<base>/api/meetings/<remote id>", the id form-urlencoded ("ab c/1" becomes
// "ab+c%2F1"), so whatever the service named it stays one path segment.
std::string notes_url(std::string_view meetings_base_url, std::string_view remote_id);

// The notes of a successful reply's JSON (null for a body that was not JSON):
// {"actionItems", "status", "summary"}, where status and summary are the
// reply's data.status and data.summary as sent (null when absent) and
// actionItems is summary.actionItems when that is an array, else [].
util::json::Value notes_from_reply(const util::json::Value& reply);

// Asks the meetings service for the notes of the meeting it knows as
// `remote_id`, through the wrapped call (guard and network log) with a valid
// access token. Null when there is no usable token, the request fails or its
// status is not 2xx; every such failure is dropped here. The request waits on
// the runtime's blocking pool.
util::Task<util::json::Value> fetch_meeting_notes(state::AppState& state, util::Runtime& rt, std::string remote_id);

}  // namespace tolvan::meeting
