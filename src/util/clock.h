// The program's sense of time, behind an interface so that tests can move it
// by hand: every timer of the runtime fires by the clock it was given, and a
// test with a ManualClock never waits for a real time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tolvan::util {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    // Monotonic time, for deadlines and sleeps.
    using TimePoint = std::chrono::steady_clock::time_point;
    // Wall-clock time (UTC), for timestamps and Unix seconds.
    using SystemTime = std::chrono::system_clock::time_point;
    using TimerId = std::uint64_t;
    // Handed to a firing timer's callback. A ManualClock's advance() waits
    // until every copy of it is gone, so whoever runs the timer's work keeps it
    // until that work has run. Null when nobody waits.
    using InFlight = std::shared_ptr<void>;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual SystemTime system_now() const = 0;

    // Calls `due` once when now() reaches `when` (at once if it already has;
    // a manual clock then calls it on the calling thread), unless the timer is
    // cancelled first. `due` runs on a thread of the clock's choosing and must
    // only hand work on.
    virtual TimerId start_timer(TimePoint when, std::function<void(InFlight)> due) = 0;
    // After this returns, `due` is not called any more unless it already runs.
    virtual void cancel_timer(TimerId id) = 0;
};

// The computer's clocks. One for the whole process, never destroyed; its
// timers are asio steady timers served by one thread of its own, started on
// first use.
Clock& real_clock();

// A clock that stands still until a test moves it. Both times move together.
class ManualClock final : public Clock {
public:
    // Starts at an arbitrary monotonic time and at the given wall-clock time
    // (2025-01-01T00:00:00Z unless given).
    ManualClock();
    explicit ManualClock(SystemTime system_start);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    TimePoint now() const override;
    SystemTime system_now() const override;
    TimerId start_timer(TimePoint when, std::function<void(InFlight)> due) override;
    void cancel_timer(TimerId id) override;

    // Moves time forward by `d`, firing every timer that falls due on the way,
    // one after the other in order of due time (then of starting). While a
    // timer fires, now() reads its due time, and advance() waits until the
    // work it released has run (a runtime callback returned, or a task ran on
    // to its next wait), so timers started by that work within the step fire
    // too. Call it from the test's own thread, one call at a time.
    void advance(Duration d);

    // Timers started and neither fired nor cancelled.
    std::size_t pending_timers() const;
    // Waits until at least `count` timers are pending, e.g. until a task has
    // gone to sleep, so that a following advance() reaches it. Gives up after
    // a generous real-time bound (a safety net against a hung test) and then
    // returns false.
    bool wait_for_pending(std::size_t count) const;

private:
    struct Entry {
        TimerId id;
        std::function<void(InFlight)> due;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex advancing_;
    TimePoint now_;
    SystemTime system_now_;
    TimerId next_id_ = 1;
    // Keyed by due time, then by id, which grows with each start.
    std::map<std::pair<TimePoint, TimerId>, Entry> timers_;
};

}  // namespace tolvan::util
