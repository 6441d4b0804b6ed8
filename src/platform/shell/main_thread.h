// Work for the GTK thread. Any thread may queue a function; the GTK thread's
// main loop runs them one by one in the order they were queued, never inline
// in the caller, so a function queued from the GTK thread itself runs after
// the current one has returned.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace tolvan::platform::shell {

class MainThread {
public:
    // Binds to the calling thread, which runs GLib's default main context.
    MainThread();

    bool is_current() const { return std::this_thread::get_id() == owner_; }

    // Queues `fn`; returns at once.
    void post(std::function<void()> fn) const;

    // Runs `fn` on the GTK thread and waits for its result; in place when
    // called on the GTK thread. Never call it from a thread the GTK thread
    // is waiting for.
    template <typename F>
    auto run_sync(F fn) const -> decltype(fn()) {
        using T = decltype(fn());
        if (is_current()) return fn();
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

    struct Queue;  // opaque

private:
    std::shared_ptr<Queue> queue_;
    std::thread::id owner_;
};

}  // namespace tolvan::platform::shell
