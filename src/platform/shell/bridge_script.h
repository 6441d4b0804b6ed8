// The script the shell puts into the page of the window "main" before any of
// the page's own: one frozen global, window.__TOLVAN__, with invoke(cmd, args)
// and listen(event, handler), over WebKit's script message handler "tolvan".
// The handler can be reached from every frame of the window and WebKit does
// not say which one posted; so each load of the page gets a secret of its own,
// held only inside the script's closure in the top frame and sent with every
// call. A message without it did not come through this script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app.h"
#include "util/error.h"
#include "util/json.h"

namespace tolvan::platform::shell {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "tolvan";

// The failure of a message that is not a call at all.
inline constexpr const char* kInvalidCommandMessage = "invalid command message";

// The bridge script for one load, carrying `secret` (letters and digits only).
std::string bridge_script(const std::string& secret);

// A new secret for one load: 32 random bytes in hexadecimal.
Result<std::string> new_bridge_secret();

// Whether `sent` is the load's secret (compared in constant time; an empty
// secret matches nothing).
bool is_bridge_secret(const std::string& expected, const std::optional<std::string>& sent);

// One message as the bridge script posts it: {"cmd", "args", "secret"}.
struct BridgeMessage {
    Call call;                          // the window is left to the caller
    std::optional<std::string> secret;  // none when the message carries no text secret
};

// Reads a posted message: a JSON object with a text "cmd", "args" absent,
// null or an object, and nested no deeper than JSON values from outside may
// be. A key given twice inside an argument makes that argument unreadable
// (Call::unreadable_args, "duplicate field `<key>`"); given twice anywhere
// else it makes the message invalid. Fails with kInvalidCommandMessage.
Result<BridgeMessage> read_bridge_message(std::string_view text);

// The script that delivers one event to the page's listeners.
std::string emit_script(const std::string& event, const util::json::Record& payload);

// The JSON text a call is answered with: {"ok": value} or {"err": text}.
std::string reply_text(bool ok, const util::json::Record& value_or_text);

}  // namespace tolvan::platform::shell
