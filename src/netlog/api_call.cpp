/*
 * Sends one request through the privacy guard and the NetLog's HTTP client, logs the reply status
 * from a header callback, and maps the JSON body to a value or an ApiError; error_member_text
 * builds the text of a non-2xx error.
 */
#include "netlog/api_call.h"

#include "netlog/network_log.h"
#include "netlog/privacy_guard.h"

namespace tolvan::netlog {

// For {"error":{"code":"x"}} it gives {"code":"x"}; a non-object reply, or one without "error",
// gives "null".
std::string error_member_text(const util::json::Value& reply) {
    if (!reply.is_object()) return "null";
    auto it = reply.find("error");
    if (it == reply.end()) return "null";
    return util::json::write_compact(*it);
}

ApiResult<util::json::Value> api_call(NetLog& net_log, ApiRequest request) {
    auto guarded = guard_request(net_log, request.allowed, request.method, request.url, request.declared_size,
                                 request.declared_content_type);
    if (!guarded) return std::move(guarded).error();

    HttpRequest http;
    http.method = request.method;
    http.url = request.url;
    http.headers = std::move(request.headers);
    http.body = std::move(request.body);
    http.bearer = std::move(request.bearer);
    // Only headers, body and bearer are moved out above, so the callback can still read
    // request.method and request.url.
    http.on_headers = [&](long status) {
        record_request(net_log, request.method, request.url, 0, "", false, static_cast<std::uint16_t>(status), false);
        return true;
    };
    auto response = net_log.client->send(http);
    if (!response) return ApiError::http(response.error());

    util::json::Value body = nullptr;
    if (auto parsed = util::json::parse_value(response->body)) body = std::move(*parsed);
    if (response->status >= 200 && response->status <= 299) return body;
    return ApiError::status(static_cast<std::uint16_t>(response->status), error_member_text(body));
}

}  // namespace tolvan::netlog
