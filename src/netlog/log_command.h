// The page command network_log: the last lines of the network log.
#pragma once

#include "state/app_state.h"
#include "util/error.h"
#include "util/json.h"

namespace tolvan::netlog {

inline constexpr std::uint64_t kDefaultLogLimit = 200;

// args {"limit": optional unsigned integer, 200 when missing or null}. Replies
// the log's last `limit` lines as a JSON array, oldest first (an unreadable log
// gives an empty one); the error is the argument's.
Result<util::json::Record> network_log(state::AppState& app, const util::json::Value& args);

}  // namespace tolvan::netlog
