// Waiting in tests for something another thread does. The bound is only a
// safety net against a hung test, never a time-out a test relies on.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace tolvan::test {

inline constexpr auto kHangGuard = std::chrono::seconds(30);

inline bool eventually(const std::function<bool()>& condition) {
    auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <class T>
bool ready(const std::future<T>& f) {
    return f.wait_for(kHangGuard) == std::future_status::ready;
}

}  // namespace tolvan::test
