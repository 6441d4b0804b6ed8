// Ending the start-up when it cannot go on.
#pragma once

#include <string>

namespace tolvan::lib {

// Writes `message` to standard error and ends the process at once with
// status 101, as every failed start does.
[[noreturn]] void stop(const std::string& message);

}  // namespace tolvan::lib
