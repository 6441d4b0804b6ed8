// Reading a page command's named arguments. The page sends one JSON object;
// each argument is looked up by its key and keys a command does not use are
// ignored. The failures are texts the page shows as they stand.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/settings.h"
#include "util/error.h"

namespace tolvan::commands {

// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);

// The limit of network_log when the page gives none.
inline constexpr std::uint64_t kDefaultLogLimit = 200;

// Arguments arrive as a JSON object; a JSON binary value stands for a call
// whose arguments were raw bytes. Any other value holds no key at all.
// `unreadable` names the arguments the shell could not read although they
// are there (a key given twice inside them), with the reason.
class Args {
public:
    Args(std::string_view command, const nlohmann::json& args,
         const std::map<std::string, std::string>* unreadable = nullptr)
        : command_(command), args_(args), unreadable_(unreadable) {}

    // The value of `key`: present (null included), or the missing-key,
    // bytes-payload or unreadable-argument failure.
    Result<const nlohmann::json*> value(std::string_view key) const;

    // A JSON string.
    Result<std::string> text(std::string_view key) const;
    // A JSON integer from 0 to the largest unsigned 64-bit value; absent or
    // null gives `fallback`.
    Result<std::uint64_t> optional_u64(std::string_view key, std::uint64_t fallback) const;
    // A Settings record: missing members take their defaults.
    Result<state::Settings> settings(std::string_view key) const;

    // Turns a reader's reason into the wrong-kind failure for `key`.
    Error invalid(std::string_view key, std::string_view reason) const;

    const std::string& command() const { return command_; }

private:
    std::string command_;
    const nlohmann::json& args_;
    const std::map<std::string, std::string>* unreadable_;
};

}  // namespace tolvan::commands
