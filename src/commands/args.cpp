/*
 * Builds the failure texts and reads typed arguments out of one command's JSON. Every reader goes
 * through value, which checks in a fixed order: a bytes payload, then the unreadable list, then
 * the key in the object. A key given twice therefore fails as unreadable even when the object
 * holds a value for it.
 */
#include "commands/args.h"

#include "util/json.h"

namespace tolvan::commands {

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

Result<const nlohmann::json*> Args::value(std::string_view key) const {
    if (args_.is_binary()) return Error(bytes_payload_text(command_, key));
    // unreadable_ may be null; then only the object is looked at.
    if (unreadable_ != nullptr) {
        auto it = unreadable_->find(std::string(key));
        if (it != unreadable_->end()) return invalid(key, it->second);
    }
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it != args_.end()) return &*it;
    }
    // A value that is neither an object nor binary holds no key, so every lookup ends here.
    return Error(missing_key_text(command_, key));
}

Error Args::invalid(std::string_view key, std::string_view reason) const {
    return Error(invalid_args_text(command_, key, reason));
}

Result<std::string> Args::text(std::string_view key) const {
    auto v = value(key);
    if (!v) return v.error();
    if (!(*v)->is_string()) return invalid(key, util::json::invalid_type(**v, "a string").full_text());
    return (*v)->get<std::string>();
}

Result<std::uint64_t> Args::optional_u64(std::string_view key, std::uint64_t fallback) const {
    auto v = value(key);
    if (!v) {
        // Only a missing key stands for "not given"; raw bytes and an
        // unreadable value stay failures.
        if (args_.is_binary() || (args_.is_object() && args_.contains(key))) return v.error();
        return fallback;
    }
    const nlohmann::json& n = **v;
    if (n.is_null()) return fallback;
    if (n.is_number_unsigned()) return n.get<std::uint64_t>();
    if (n.is_number_integer()) {
        const auto i = n.get<std::int64_t>();
        // A negative integer is refused, e.g. -3 gives "invalid value: integer `-3`, expected
        // u64"; a float falls through to the wrong-type text below.
        if (i >= 0) return static_cast<std::uint64_t>(i);
        return invalid(key, "invalid value: integer `" + std::to_string(i) + "`, expected u64");
    }
    return invalid(key, util::json::invalid_type(n, "u64").full_text());
}

Result<state::Settings> Args::settings(std::string_view key) const {
    auto v = value(key);
    if (!v) return v.error();
    auto s = state::settings_from_json(**v);
    if (!s) return invalid(key, s.error().full_text());
    return *s;
}

}  // namespace tolvan::commands
