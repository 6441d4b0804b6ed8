// A lock that a task waits for without holding a thread, and may keep across
// its own waits (a network refresh on the blocking pool, say) while the
// workers run other tasks. Waiters are served first come, first served.
//
//   Task<Result<std::string>> valid_token(Runtime& rt, AsyncMutex& lock, ...) {
//       AsyncMutex::Guard guard = co_await lock.lock();
//       if (fresh) co_return token;
//       auto refreshed = co_await rt.blocking([&] { return refresh(...); });
//       ...
//   }   // the guard releases the lock on every way out
//
// Code running on the blocking pool takes it with lock_blocking() instead.
// A guard can be moved (into another task or a blocking job, for instance);
// the lock is released where the last owner lets go of it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "util/runtime.h"

namespace tolvan::util {

class AsyncMutex {
public:
    class [[nodiscard]] Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        // Releases the lock before the guard goes; does nothing the second time.
        void unlock();
        bool owns_lock() const { return mutex_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    // Must outlive every guard and waiter.
    ~AsyncMutex() = default;

    // Inside a task: resumes it on a worker once it holds the lock.
    Task<Guard> lock();
    // Blocks the calling thread until it holds the lock: for the blocking
    // pool only, never a worker or the GTK thread.
    Guard lock_blocking();
    // The lock if it is free right now.
    std::optional<Guard> try_lock();

    // Tasks and threads waiting for the lock (for tests and diagnostics).
    std::size_t waiting() const;

private:
    // Called with a guard that already owns the lock.
    using Waiter = std::function<void(Guard)>;

    void enqueue(Waiter waiter);
    void release();

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<Waiter> waiters_;
};

}  // namespace tolvan::util
