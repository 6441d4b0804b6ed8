// What tests of whole programs wait with: a condition polled to a bound, and a
// free port for a server the test starts.
#pragma once

#include <chrono>
#include <functional>

namespace tolvan::test {

// Calls `done` every 50 ms until it is true or `bound` has passed.
bool poll(const std::function<bool()>& done, std::chrono::milliseconds bound);

// A free TCP port on 127.0.0.1 (closed again, so free for a moment).
int free_port();

}  // namespace tolvan::test
