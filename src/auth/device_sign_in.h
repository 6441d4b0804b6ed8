// Sign-in with a device code (OAuth 2.0 device authorization grant): the page
// asks for a code, shows it with the verification link, and hands the record
// back to have the token endpoint polled until the user has approved it
// elsewhere. The waits between polls are timer sleeps on the runtime's clock,
// so a pending sign-in holds no thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "util/error.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tolvan::auth {

// The device authorization reply, passed to the page and back unchanged.
struct DeviceStart {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::optional<std::string> verification_uri_complete;
    std::optional<std::uint64_t> interval;    // seconds; 5 when absent
    std::optional<std::uint64_t> expires_in;  // seconds; 600 when absent

    bool operator==(const DeviceStart&) const = default;
};

// Reads a DeviceStart from an object: other keys are ignored, absent and null
// optional values are both absent, interval and expires_in are non-negative
// integers. The error is the reader's reason ("missing field `user_code`", ...).
Result<DeviceStart> device_start_from_json(const util::json::Value& value);
// The six keys in declared order, absent values as null.
util::json::Record device_start_to_record(const DeviceStart& start);

// Command sign_in_device_start: asks the identity service for a device code.
// Replies the DeviceStart, or the error text.
util::Task<Result<util::json::Record>> sign_in_device_start(state::AppState& app, util::Runtime& rt);

// The body of the command sign_in_device_finish, for the start the page handed
// back (the dispatcher reads the argument): polls until the code is approved,
// it expires or a poll fails, and stores the tokens; or the error text.
util::Task<Result<void>> poll_device_code(state::AppState& app, util::Runtime& rt, DeviceStart start);

}  // namespace tolvan::auth
