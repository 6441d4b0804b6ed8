/*
 * Builds the notes address for a remote meeting id and fetches it with a valid access token
 * through the logged API call on the blocking pool. The reply's data object is then reshaped into
 * the three members the page reads. Absent or wrongly typed parts become null or an empty list
 * rather than errors.
 */
#include "meeting/notes.h"

#include "netlog/api_call.h"
#include "state/token_store.h"
#include "util/encoding.h"

namespace tolvan::meeting {

using util::json::Value;

std::string notes_url(std::string_view meetings_base_url, std::string_view remote_id) {
    return std::string(meetings_base_url) + "/api/meetings/" + util::form_urlencode_component(remote_id);
}

namespace {

// The member of an object, or null when there is no such member or no object.
Value member(const Value& object, const char* key) {
    // A non-object, including the null returned for a missing outer member, yields null. Chained
    // lookups such as data.summary.actionItems therefore never throw.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? Value(nullptr) : *it;
}

}  // namespace

Value notes_from_reply(const Value& reply) {
    const Value data = member(reply, "data");
    Value notes = Value::object();
    notes["status"] = member(data, "status");
    notes["summary"] = member(data, "summary");
    Value items = member(notes["summary"], "actionItems");
    // An actionItems member that is not an array, or that is missing, becomes [], so the page can
    // always iterate it.
    notes["actionItems"] = items.is_array() ? std::move(items) : Value::array();
    return notes;
}

util::Task<Value> fetch_meeting_notes(state::AppState& state, util::Runtime& rt, std::string remote_id) {
    Result<std::string> token = co_await state::valid_access_token(state, rt);
    // Without a token no request is sent, and the caller sees null.
    if (!token) co_return Value(nullptr);

    netlog::ApiRequest request;
    request.method = "GET";
    request.url = notes_url(state.config.meetings_base_url, remote_id);
    request.declared_size = 0;
    request.declared_content_type = "";
    request.allowed = false;
    request.bearer = std::move(*token);
    auto reply = co_await rt.blocking([&] { return netlog::api_call(state.net_log, request); });
    // A transport failure and a non-2xx status both end as null, the same as a missing token.
    if (!reply || !reply->ok()) co_return Value(nullptr);
    co_return notes_from_reply(reply->value());
}

}  // namespace tolvan::meeting
