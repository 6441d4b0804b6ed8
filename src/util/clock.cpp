/*
 * Two clocks behind one interface. RealClock serves timers from asio steady timers on a single
 * detached thread started by the first start_timer, and keeps the ids of live timers under a mutex
 * so that a cancel wins over a timer about to fire. ManualClock keeps its timers in a map ordered
 * by due time and id and fires them only inside advance(). That call moves both times to each due
 * point in turn, runs the callback with an InFlight token, and blocks until every copy of the
 * token is gone. Callback exceptions are logged, not propagated.
 */
#include "util/clock.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <cstdio>
#include <exception>
#include <set>
#include <thread>
#include <unordered_map>

namespace tolvan::util {
namespace {

using namespace std::chrono_literals;

// Every exception is caught, so a failing callback cannot unwind the clock thread or a test's
// advance().
void call_due(const std::function<void(Clock::InFlight)>& due, Clock::InFlight in_flight) {
    try {
        due(std::move(in_flight));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvan-meet: timer callback failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tolvan-meet: timer callback failed\n");
    }
}

class RealClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    SystemTime system_now() const override { return std::chrono::system_clock::now(); }

    TimerId start_timer(TimePoint when, std::function<void(InFlight)> due) override {
        // call_once makes exactly one thread run io_; keep_running_ stops run() from returning
        // while no timer is queued.
        std::call_once(started_, [this] {
            // Lives as long as the process: nothing joins it.
            std::thread([this] { io_.run(); }).detach();
        });
        TimerId id;
        {
            std::lock_guard lock(mutex_);
            // Ids are taken under the mutex, so they stay unique and increasing across threads.
            id = next_id_++;
            live_.insert(id);
        }
        // Timer objects are touched only on the clock's own thread.
        asio::post(io_, [this, id, when, due = std::move(due)]() mutable {
            auto timer = std::make_unique<asio::steady_timer>(io_, when);
            timer->async_wait([this, id, due = std::move(due)](const std::error_code& ec) {
                // The timer object is dropped whether it fired or was cancelled.
                timers_.erase(id);
                // A cancelled wait reports an error code; cancel_timer has already removed the id
                // from live_.
                if (ec) return;
                {
                    std::lock_guard lock(mutex_);
                    if (live_.erase(id) == 0) return;  // cancelled meanwhile
                }
                // A null token: nobody waits for the work a real timer releases.
                call_due(due, nullptr);
            });
            timers_.emplace(id, std::move(timer));
        });
        return id;
    }

    void cancel_timer(TimerId id) override {
        {
            std::lock_guard lock(mutex_);
            // Ids that are unknown, already fired or already cancelled stop here; removing the id
            // from live_ is enough to keep the callback from running.
            if (live_.erase(id) == 0) return;
        }
        // Frees the timer now rather than when it would have fired.
        asio::post(io_, [this, id] {
            if (auto it = timers_.find(id); it != timers_.end()) it->second->cancel();
        });
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_{io_.get_executor()};
    std::once_flag started_;
    std::mutex mutex_;
    TimerId next_id_ = 1;
    std::set<TimerId> live_;
    std::unordered_map<TimerId, std::unique_ptr<asio::steady_timer>> timers_;  // clock thread only
};

// Lets advance() wait until the work that a fired timer released has run:
// the last copy of the in-flight token sets `done`.
struct Landing {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

}  // namespace

Clock& real_clock() {
    // Heap-allocated and never deleted, so the detached thread serving io_ never meets a destroyed
    // clock at process exit.
    static RealClock* const clock = new RealClock();  // never destroyed
    return *clock;
}

ManualClock::ManualClock()
    : ManualClock(SystemTime(std::chrono::sys_days(std::chrono::year(2025) / 1 / 1))) {}

ManualClock::ManualClock(SystemTime system_start)
    : now_(TimePoint(std::chrono::hours(1))), system_now_(system_start) {}

ManualClock::~ManualClock() = default;

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::SystemTime ManualClock::system_now() const {
    std::lock_guard lock(mutex_);
    return system_now_;
}

Clock::TimerId ManualClock::start_timer(TimePoint when, std::function<void(InFlight)> due) {
    std::unique_lock lock(mutex_);
    TimerId id = next_id_++;
    // A due time already reached fires at once on this thread, outside the lock so the callback
    // may start or cancel timers. It gets no token, so nothing waits for its work.
    if (when <= now_) {
        lock.unlock();
        call_due(due, nullptr);
        return id;
    }
    timers_.emplace(std::pair(when, id), Entry{id, std::move(due)});
    // Wakes wait_for_pending().
    changed_.notify_all();
    return id;
}

void ManualClock::cancel_timer(TimerId id) {
    std::function<void(InFlight)> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.id == id) {
            dropped = std::move(it->second.due);
            timers_.erase(it);
            changed_.notify_all();
            break;
        }
    }
    // `dropped` goes after the lock is released (declared before it).
}

void ManualClock::advance(Duration d) {
    // Serialises callers of advance; mutex_ itself is released around each callback.
    std::lock_guard one_at_a_time(advancing_);
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        // Example: with now at 1h and d of 5s, the target is 1h+5s; timers due at 1h+2s and 1h+5s
        // fire in that order, and one due at 1h+6s stays pending.
        target = now_ + d;
    }
    for (;;) {
        std::function<void(InFlight)> due;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.begin();
            // The next stop is the earliest timer if it is due by the target, otherwise the target
            // itself.
            TimePoint step = (it == timers_.end() || it->first.first > target) ? target : it->first.first;
            // Time never moves backwards, and the wall clock moves by the same amount as the
            // monotonic one.
            if (step > now_) {
                system_now_ += step - now_;
                now_ = step;
            }
            // Reached when no timer is due by the target; time now reads the target.
            if (it == timers_.end() || it->first.first > target) break;
            due = std::move(it->second.due);
            timers_.erase(it);
            changed_.notify_all();
        }
        auto landing = std::make_shared<Landing>();
        // The deleter runs when the last copy of the token is destroyed and marks the landing
        // done.
        InFlight token(landing.get(), [landing](void*) {
            std::lock_guard lock(landing->mutex);
            landing->done = true;
            landing->cv.notify_all();
        });
        call_due(due, std::move(token));
        due = nullptr;
        std::unique_lock lock(landing->mutex);
        // Blocks until the token's last copy is gone. If the callback kept no copy, done is
        // already true and this returns at once.
        landing->cv.wait(lock, [&] { return landing->done; });
    }
}

std::size_t ManualClock::pending_timers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool ManualClock::wait_for_pending(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // Gives up after 30 s of real time and returns false if the count was not reached.
    return changed_.wait_for(lock, 30s, [&] { return timers_.size() >= count; });
}

}  // namespace tolvan::util
