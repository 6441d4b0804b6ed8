// The wait for the browser's return to the loopback callback, on a thread of
// the blocking pool: every request is answered on the way, and the first one
// that carries this attempt's state decides it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "auth/loopback_server.h"
#include "util/clock.h"
#include "util/error.h"

namespace tolvan::auth {

inline constexpr std::chrono::seconds kCallbackWait{300};

// Waits until `timeout` has passed on `clock` (taken from the call). The result
// is the authorization code, or the error text: "Zuno-ID: <error>", "no code in
// redirect", "sign-in timed out", or "state mismatch" when callbacks came
// only with another state. The server is closed before it returns, whatever
// the result.
Result<std::string> wait_for_callback(std::shared_ptr<LoopbackServer> server, std::string expected_state,
                                      util::Clock& clock, util::Clock::Duration timeout = kCallbackWait);

}  // namespace tolvan::auth
