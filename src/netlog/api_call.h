// The wrapped call: every request to the meetings service, the calendar service
// and the model repository goes this way. The privacy guard sees the request
// first (and writes its log line); the reply's status is logged the moment it
// arrives; the body is read as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netlog/api_error.h"
#include "netlog/net_log.h"
#include "util/json.h"

namespace tolvan::netlog {

struct ApiRequest {
    std::string method = "GET";
    std::string url;
    // What the guard decides on, declared truthfully: the size and content type
    // of what the request carries ("audio/wav" for a recording, whatever the
    // envelope it travels in), 0 and "" for none.
    std::uint64_t declared_size = 0;
    std::string declared_content_type;
    // Whether audio may leave the computer: the mode of the meeting the
    // request belongs to is standard. Never the current settings.
    bool allowed = false;
    // Sent as given (Content-Type among them).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // "Authorization: Bearer <token>"; only ever sent to the URL's own origin.
    std::optional<std::string> bearer;
};

// Runs the guard, sends the request on the NetLog's client, logs the reply's
// status once it has arrived, and reads the body as JSON (a body that is not
// JSON is null). A 2xx status gives the JSON; any other the Status error with
// the reply's "error" member as compact JSON ("null" when there is none). No
// status, or a body that breaks off, is the Http error.
// The request is taken by value so that a caller done with it can move it in:
// its body (a whole recording, for a transcription) then reaches the client
// without a copy.
ApiResult<util::json::Value> api_call(NetLog& net_log, ApiRequest request);

// The Status error's body text for a reply's JSON.
std::string error_member_text(const util::json::Value& reply);

}  // namespace tolvan::netlog
