// Sign-in through the system browser: the authorization-code flow with PKCE
// (S256) and a one-shot loopback callback on 127.0.0.1. The browser is opened
// on the identity service's authorize page; the program waits up to 300 s for
// the browser to come back to "/callback" with a code, exchanges it for tokens
// and stores them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "auth/callback_wait.h"
#include "platform/shell/app.h"
#include "state/app_state.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tolvan::auth {

// Opens a URL in the user's default browser (the desktop shell's link opener).
using LinkOpener = std::function<Result<void>(const std::string& url)>;

// "<identity base>/oauth/authorize?" and the seven pairs in their order.
std::string authorize_url(const std::string& identity_base_url, const std::string& redirect_uri,
                          const std::string& challenge, const std::string& state);

// Command sign_in: replies null once new tokens are stored, or the error text.
// The wait for the browser runs on the runtime's blocking pool, by its clock.
util::Task<Result<util::json::Record>> sign_in(state::AppState& app, util::Runtime& rt, LinkOpener open_link);
// The same, opening the browser through the desktop shell's link opener.
util::Task<Result<util::json::Record>> sign_in(platform::shell::App& shell, state::AppState& app, util::Runtime& rt);

}  // namespace tolvan::auth
