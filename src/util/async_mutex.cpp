/*
 * A lock whose waiters are callbacks in a first-come queue rather than blocked threads. lock()
 * turns a suspended task into such a callback, lock_blocking() parks a thread until its callback
 * runs, and try_lock() only takes a free lock. The internal std::mutex guards just locked_ and the
 * queue and is never held while a waiter runs. When a Guard lets go, release() hands ownership
 * straight to the front waiter, so locked_ stays true across the handoff.
 */
#include "util/async_mutex.h"

#include <condition_variable>
#include <memory>

namespace tolvan::util {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // Releases whatever this guard already held before taking over the other guard's lock.
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (AsyncMutex* m = std::exchange(mutex_, nullptr)) m->release();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    // Fast path: a free lock is taken without suspending the task.
    if (auto guard = try_lock()) co_return std::move(*guard);
    // Named, not written inside the co_await (see util/runtime.h).
    auto wait_in_line = [this](auto handler) {
        // The shared pointer lets the enqueued std::function, which must be copyable, hold a
        // completion handler that may only be moved.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        enqueue([h](Guard guard) {
            // Resume the task on its own executor, not on the thread that
            // released the lock (which may be the blocking pool).
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h, guard = std::move(guard)]() mutable { std::move(*h)(std::move(guard)); });
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Guard)>(wait_in_line,
                                                                                          asio::use_awaitable);
}

AsyncMutex::Guard AsyncMutex::lock_blocking() {
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Guard> guard;
    };
    auto slot = std::make_shared<Slot>();
    enqueue([slot](Guard guard) {
        std::lock_guard lock(slot->mutex);
        slot->guard = std::move(guard);
        slot->cv.notify_one();
    });
    std::unique_lock lock(slot->mutex);
    // The predicate also covers a waiter that ran inside enqueue() before this wait began, when
    // the guard is already there.
    slot->cv.wait(lock, [&] { return slot->guard.has_value(); });
    return std::move(*slot->guard);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void AsyncMutex::enqueue(Waiter waiter) {
    {
        std::lock_guard lock(mutex_);
        if (locked_) {
            waiters_.push_back(std::move(waiter));
            return;
        }
        locked_ = true;
    }
    // Runs outside the internal mutex, so the waiter may itself lock or release without
    // deadlocking.
    waiter(Guard(this));
}

void AsyncMutex::release() {
    Waiter next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    // The lock passes straight to the first waiter: nobody can slip in.
    next(Guard(this));
}

}  // namespace tolvan::util
