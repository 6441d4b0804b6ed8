// The script the shell puts into the page of the window "main" before any of
// the page's own: one frozen global, window.__TOLVAN__, with invoke(cmd, args)
// and listen(event, handler), over WebKit's script message handler "tolvan".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tolvan::platform::shell {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "tolvan";

const std::string& bridge_script();

// The script that delivers one event to the page's listeners.
std::string emit_script(const std::string& event, const nlohmann::json& payload);

// The JSON text a call is answered with: {"ok": value} or {"err": text}.
std::string reply_text(bool ok, const nlohmann::json& value_or_text);

}  // namespace tolvan::platform::shell
