#include "meeting/notes.h"

#include "util/encoding.h"

namespace tolvan::meeting {

using util::json::Value;

std::string notes_url(std::string_view meetings_base_url, std::string_view remote_id) {
    return std::string(meetings_base_url) + "/api/meetings/" + util::form_urlencode_component(remote_id);
}

namespace {

// The member of an object, or null when there is no such member or no object.
Value member(const Value& object, const char* key) {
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
    notes["actionItems"] = items.is_array() ? std::move(items) : Value::array();
    return notes;
}

}  // namespace tolvan::meeting
