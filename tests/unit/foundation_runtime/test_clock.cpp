/*
 * Tests the Clock interface on ManualClock and on real_clock(). ManualClock time moves only
 * through advance(). advance() fires every timer that has become due, in due order with ties in
 * starting order, even timers started by firing work. It returns only after each InFlight token
 * handed to a callback has been released. The real-clock tests check the same ordering and cancel
 * behaviour against actual elapsed time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unit/foundation_runtime/eventually.h"
#include "util/clock.h"

namespace tolvan::util {
namespace {

using namespace std::chrono_literals;
using test::ready;

// Records which timers fired and what the clock read when they did.
struct Log {
    // Guards fired, because timer callbacks may run on threads other than the test thread.
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::Duration>> fired;

    // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& f : fired) out.push_back(f.first);
        return out;
    }
};

// The system reading starts at a fixed value checked here, and advance() moves the steady and
// system readings by the same amount.
TEST(ManualClock, StandsStillAndMovesBothTimesTogether) {
    ManualClock clock;
    auto steady0 = clock.now();
    auto system0 = clock.system_now();
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(system0.time_since_epoch()).count(), 1735689600);
    EXPECT_EQ(clock.now(), steady0);
    clock.advance(90s);
    EXPECT_EQ(clock.now() - steady0, 90s);
    EXPECT_EQ(clock.system_now() - system0, 90s);
}

struct OrderCase {
    std::string name;
    std::vector<std::pair<std::string, Clock::Duration>> timers;  // started in this order
    // Step durations add up; each expected list is every name fired since the start, in firing
    // order.
    std::vector<std::pair<Clock::Duration, std::vector<std::string>>> steps;  // advance, then all fired so far
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ManualClockOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ManualClockOrder, FiresInDueOrderAndNotBefore) {
    const OrderCase& c = GetParam();
    ManualClock clock;
    auto t0 = clock.now();
    Log log;
    for (auto& [name, delay] : c.timers) {
        // The name is copied into the capture because the structured binding refers into the
        // parameter's vector.
        clock.start_timer(t0 + delay, [&, name = name](Clock::InFlight) {
            std::lock_guard lock(log.mutex);
            log.fired.emplace_back(name, clock.now() - t0);
        });
    }
    for (auto& [step, expected] : c.steps) {
        clock.advance(step);
        // After each advance the cumulative firing list must match exactly, so nothing fired early
        // or late.
        EXPECT_EQ(log.names(), expected) << "after advancing to " << (clock.now() - t0).count();
    }
    // Each fired at exactly its due time.
    for (auto& [name, at] : log.fired) {
        for (auto& [tname, delay] : c.timers) {
            if (tname == name) {
                // Each timer must have fired when the clock read exactly its delay, not at the end
                // of the step that passed it.
                EXPECT_EQ(at, delay) << name;
            }
        }
    }
}

// In NothingBeforeItsTime, 9 s plus 999 ms gives 9.999 s and nothing fires; 1 ms more reaches 10 s
// and a fires. Then 9999 ms gives 19.999 s and 1 ms more fires b. LongStepsAndIdleSteps includes a
// zero step and a step that passes a due time by 299 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManualClockOrder,
    ::testing::Values(
        OrderCase{"OneStepFiresAllDueInOrder",
                  {{"c", 30s}, {"a", 10s}, {"b", 20s}},
                  {{30s, {"a", "b", "c"}}}},
        OrderCase{"NothingBeforeItsTime",
                  {{"a", 10s}, {"b", 20s}},
                  {{9s, {}}, {999ms, {}}, {1ms, {"a"}}, {9999ms, {"a"}}, {1ms, {"a", "b"}}}},
        OrderCase{"EqualDueTimesInStartingOrder",
                  {{"x", 5s}, {"y", 5s}, {"z", 5s}},
                  {{5s, {"x", "y", "z"}}}},
        OrderCase{"LongStepsAndIdleSteps",
                  {{"late", 600s}, {"early", 1s}},
                  {{0s, {}}, {300s, {"early"}}, {300s, {"early", "late"}}, {1h, {"early", "late"}}}}),
    [](const auto& info) { return info.param.name; });

// A timer due now or in the past fires inside start_timer itself, so the list is filled before any
// advance and nothing stays pending.
TEST(ManualClock, TimerDueAlreadyFiresAtOnce) {
    ManualClock clock;
    std::vector<std::string> fired;
    clock.start_timer(clock.now(), [&](Clock::InFlight) { fired.push_back("now"); });
    clock.start_timer(clock.now() - 5s, [&](Clock::InFlight) { fired.push_back("past"); });
    EXPECT_EQ(fired, (std::vector<std::string>{"now", "past"}));
    EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST(ManualClock, CancelledTimerNeverFires) {
    ManualClock clock;
    std::vector<std::string> fired;
    auto a = clock.start_timer(clock.now() + 10s, [&](Clock::InFlight) { fired.push_back("a"); });
    clock.start_timer(clock.now() + 20s, [&](Clock::InFlight) { fired.push_back("b"); });
    EXPECT_EQ(clock.pending_timers(), 2u);
    clock.cancel_timer(a);
    // Cancelling the same id again, or an id never handed out, changes nothing.
    clock.cancel_timer(a);       // twice is harmless
    clock.cancel_timer(123456);  // so is an unknown id
    EXPECT_EQ(clock.pending_timers(), 1u);
    clock.advance(1h);
    EXPECT_EQ(fired, std::vector<std::string>{"b"});
}

// The token is copied into the worker thread, so advance(1s) must block until that copy is reset
// 20 ms later. That is why work_done is already true when advance returns.
TEST(ManualClock, AdvanceWaitsForTheWorkAFiredTimerReleased) {
    ManualClock clock;
    std::atomic<bool> work_done{false};
    std::thread worker;
    clock.start_timer(clock.now() + 1s, [&](Clock::InFlight in_flight) {
        // Hand the work (and the token) to another thread, as the runtime does.
        worker = std::thread([&, in_flight]() mutable {
            std::this_thread::sleep_for(20ms);
            work_done = true;
            in_flight.reset();
        });
    });
    clock.advance(1s);
    EXPECT_TRUE(work_done);
    worker.join();
}

// Each firing starts the next timer 30 s later. One 100 s step therefore fires at 30, 60 and 90 s,
// stops at 100 s, and leaves the 120 s timer pending.
TEST(ManualClock, TimersStartedByFiringWorkFireWithinTheSameStep) {
    ManualClock clock;
    auto t0 = clock.now();
    std::vector<Clock::Duration> fired;
    std::function<void(Clock::InFlight)> again = [&](Clock::InFlight) {
        fired.push_back(clock.now() - t0);
        // again is captured by reference and lives until the test ends, so each new timer gets a
        // copy of the same callback.
        clock.start_timer(clock.now() + 30s, again);
    };
    clock.start_timer(t0 + 30s, again);
    clock.advance(100s);
    EXPECT_EQ(fired, (std::vector<Clock::Duration>{30s, 60s, 90s}));
    EXPECT_EQ(clock.now() - t0, 100s);
    EXPECT_EQ(clock.pending_timers(), 1u);
}

TEST(ManualClock, WaitForPendingSeesATimerStartedElsewhere) {
    ManualClock clock;
    std::thread starter([&] { clock.start_timer(clock.now() + 1s, [](Clock::InFlight) {}); });
    // wait_for_pending blocks until another thread has started the timer, which is how tests sync
    // with work that reaches the clock later.
    EXPECT_TRUE(clock.wait_for_pending(1));
    starter.join();
}

// The timer due one second in the past fires first. The cancelled 10 ms timer never fires. The 30
// ms timer fires last, and its promise marks the end.
TEST(RealClock, FiresInDueOrderAndHonoursCancel) {
    Clock& clock = real_clock();
    std::mutex mutex;
    std::vector<std::string> fired;
    std::promise<void> last;
    auto record = [&](std::string name) {
        std::lock_guard lock(mutex);
        fired.push_back(std::move(name));
    };
    auto start = clock.now();
    clock.start_timer(start + 30ms, [&](Clock::InFlight) {
        record("last");
        last.set_value();
    });
    auto cancelled = clock.start_timer(start + 10ms, [&](Clock::InFlight) { record("cancelled"); });
    clock.start_timer(start + 20ms, [&](Clock::InFlight) { record("second"); });
    clock.start_timer(start - 1s, [&](Clock::InFlight) { record("first"); });
    clock.cancel_timer(cancelled);
    // ready() waits up to the hang guard, not for a precise time.
    ASSERT_TRUE(ready(last.get_future()));
    EXPECT_GE(clock.now() - start, 30ms);
    // The lock orders the read after the callbacks' writes; by now all three due timers have run.
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "second", "last"}));
}

TEST(RealClock, SystemTimeIsTheComputers) {
    auto before = std::chrono::system_clock::now();
    // The reading must fall between two direct reads of std::chrono::system_clock.
    auto read = real_clock().system_now();
    EXPECT_GE(read, before);
    EXPECT_LE(read, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace tolvan::util
