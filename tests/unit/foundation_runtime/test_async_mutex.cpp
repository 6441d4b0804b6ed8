/*
 * Exercises AsyncMutex from coroutine tasks on a two-worker Runtime and from plain threads through
 * lock_blocking. It checks that waiters of both kinds get the lock strictly in arrival order, and
 * that unlock hands the lock straight to the next waiter. It also checks that a task holding the
 * lock across a blocking job leaves the workers free, and that the guard frees the lock on every
 * way out of its holder. Arrival order is pinned by waiting until waiting() counts each new waiter
 * before starting the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "unit/foundation_runtime/eventually.h"
#include "util/async_mutex.h"

namespace tolvan::util {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::ready;

// Two workers are enough to prove that a waiting task does not take up a worker thread.
Runtime::Options two_workers() {
    Runtime::Options o;
    o.workers = 2;
    return o;
}

enum class Kind { task, blocking };

// Gives the parameterised tests readable names for each mix in their output.
void PrintTo(Kind k, std::ostream* os) { *os << (k == Kind::task ? "task" : "blocking"); }

class AsyncMutexFifo : public ::testing::TestWithParam<std::vector<Kind>> {};

TEST_P(AsyncMutexFifo, WaitersGetTheLockInArrivalOrder) {
    ManualClock clock;
    Runtime rt(clock, two_workers());
    AsyncMutex mutex;
    // The test thread holds the lock from the start, so every task and thread started below has to
    // queue.
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);
    std::mutex log_mutex;
    std::vector<int> order;
    auto record = [&](int i) {
        std::lock_guard lock(log_mutex);
        order.push_back(i);
    };
    std::vector<std::thread> threads;
    const auto& kinds = GetParam();
    for (int i = 0; i < static_cast<int>(kinds.size()); ++i) {
        if (kinds[i] == Kind::task) {
            // The task captures by reference; the runtime, mutex and log outlive it because the
            // test waits until every index has been recorded.
            rt.spawn([&, i]() -> Task<> {
                auto guard = co_await mutex.lock();
                record(i);
            });
        } else {
            threads.emplace_back([&, i] {
                auto guard = mutex.lock_blocking();
                record(i);
            });
        }
        // Arrive one after the other.
        ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
    }
    // Nothing can run while the test thread still holds the guard.
    EXPECT_TRUE(order.empty());
    // Releasing wakes the first waiter, and each waiter's guard then passes the lock on as it goes
    // out of scope.
    holder.reset();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(log_mutex);
        return order.size() == kinds.size();
    }));
    // The threads are joined before comparing, so every blocking waiter has finished recording.
    for (auto& t : threads) t.join();
    std::vector<int> expected;
    for (int i = 0; i < static_cast<int>(kinds.size()); ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    // Once every guard has gone, the lock must be free again.
    EXPECT_TRUE(mutex.try_lock());
}

// The mixes are all tasks, all blocking threads, and the two kinds alternating, so the queue order
// must hold across kinds.
INSTANTIATE_TEST_SUITE_P(
    Mixes, AsyncMutexFifo,
    ::testing::Values(std::vector<Kind>{Kind::task, Kind::task, Kind::task, Kind::task, Kind::task},
                      std::vector<Kind>{Kind::blocking, Kind::blocking, Kind::blocking},
                      std::vector<Kind>{Kind::task, Kind::blocking, Kind::task, Kind::blocking, Kind::task}));

// At unlock the lock passes directly to the queued waiter. A try_lock made in between therefore
// fails, even before the waiter thread has woken up.
TEST(AsyncMutex, NewcomerCannotOvertakeAWaiterAtRelease) {
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    std::optional<AsyncMutex::Guard> waiter_guard;
    // The optional is written on the waiter thread and read only after join.
    std::thread waiter([&] { waiter_guard = mutex.lock_blocking(); });
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
    first->unlock();
    // The lock went straight to the waiter.
    EXPECT_FALSE(mutex.try_lock());
    waiter.join();
    ASSERT_TRUE(waiter_guard && waiter_guard->owns_lock());
    waiter_guard.reset();
    EXPECT_TRUE(mutex.try_lock());
}

// Models a holder that waits on the network while holding the lock. A second task queues without
// blocking a worker, so both workers stay free for other work. The second task gets the lock only
// after the holder ends.
TEST(AsyncMutex, HeldAcrossABlockingJobWhileWorkersStayFree) {
    ManualClock clock;
    Runtime rt(clock, two_workers());
    AsyncMutex mutex;
    std::promise<void> release;
    std::shared_future<void> network = release.get_future().share();
    std::atomic<bool> holder_in{false}, second_in{false}, holder_done{false};
    // Like a token refresh: take the lock, then wait for the network.
    rt.spawn([&]() -> Task<> {
        auto guard = co_await mutex.lock();
        holder_in = true;
        // The wait runs on the blocking pool, and the holder's task is suspended with the guard
        // still alive.
        co_await rt.blocking([&] { network.wait(); });
        holder_done = true;
    });
    ASSERT_TRUE(eventually([&] { return holder_in.load(); }));
    // Like another caller needing a token meanwhile.
    rt.spawn([&]() -> Task<> {
        auto guard = co_await mutex.lock();
        second_in = true;
        // The second task can only be here after the holder's guard was destroyed, which happens
        // after holder_done is set.
        EXPECT_TRUE(holder_done);
    });
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
    // Both workers are free: work that needs both at once still runs.
    std::latch both(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i) {
        rt.spawn([&] {
            both.arrive_and_wait();
            ++ran;
        });
    }
    EXPECT_TRUE(eventually([&] { return ran == 2; }));
    // The holder is still parked on the network, so the second task must still be queued.
    EXPECT_FALSE(second_in);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return second_in.load(); }));
}

// How a holder can leave; in every case the lock must be free afterwards.
struct ExitCase {
    std::string name;
    // Each body takes the lock, leaves in its own way, and must leave the mutex free with no one
    // waiting.
    std::function<Task<>(Runtime&, AsyncMutex&)> body;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class AsyncMutexRelease : public ::testing::TestWithParam<ExitCase> {};

// Each body runs to completion through block_on, and a throwing body's exception is caught here.
// Standard error is captured so any failure report stays out of the test output. The check polls,
// because in some cases the lock is released on another thread after block_on returns.
TEST_P(AsyncMutexRelease, GuardReleasesOnEveryWayOut) {
    ManualClock clock;
    Runtime rt(clock, two_workers());
    AsyncMutex mutex;
    testing::internal::CaptureStderr();
    try {
        rt.block_on(GetParam().body(rt, mutex));
    } catch (const std::exception&) {
        // a body that throws ends here, its guard already gone
    }
    testing::internal::GetCapturedStderr();
    // The temporary guard from try_lock is destroyed at the end of the expression, so the lock is
    // free again before waiting() is checked.
    EXPECT_TRUE(eventually([&] { return mutex.try_lock().has_value(); }));
    EXPECT_EQ(mutex.waiting(), 0u);
}

Task<> normal_end(Runtime&, AsyncMutex& m) {
    auto guard = co_await m.lock();
}
Task<> early_return(Runtime& rt, AsyncMutex& m) {
    auto guard = co_await m.lock();
    // The blocking job returns an error Result, and the early co_return must still destroy the
    // guard.
    auto r = co_await rt.blocking([]() -> Result<int> { return Error("refresh failed"); });
    if (!r) co_return;
    ADD_FAILURE() << "not reached";
}
Task<> thrown(Runtime&, AsyncMutex& m) {
    auto guard = co_await m.lock();
    // The guard is destroyed during stack unwinding before the exception reaches block_on.
    throw std::runtime_error("body broke");
}
Task<> explicit_unlock(Runtime&, AsyncMutex& m) {
    auto guard = co_await m.lock();
    guard.unlock();
    // A second unlock on an already released guard must do nothing.
    guard.unlock();
    EXPECT_FALSE(guard.owns_lock());
    auto again = co_await m.lock();  // would never come if unlock had not
}
Task<> moved_to_blocking_job(Runtime& rt, AsyncMutex& m) {
    auto guard = co_await m.lock();
    // Released on the blocking pool.
    co_await rt.blocking([&] { AsyncMutex::Guard taken = std::move(guard); });
    // A moved-from guard no longer owns the lock.
    EXPECT_FALSE(guard.owns_lock());
}
Task<> moved_to_another_task(Runtime& rt, AsyncMutex& m) {
    auto guard = co_await m.lock();
    std::promise<void> done;
    auto finished = done.get_future();
    // The guard moves into the spawned task's lambda, so a different task releases the lock.
    rt.spawn([&rt, g = std::move(guard), &done]() mutable -> Task<> {
        co_await rt.sleep(0s);
        g = AsyncMutex::Guard();  // move-assigning releases the held lock
        done.set_value();
    });
    // Waiting on the blocking pool keeps this task's worker free for the spawned task. The body
    // ends only after the lock was released.
    co_await rt.blocking([&finished] { finished.wait(); });
}

INSTANTIATE_TEST_SUITE_P(Exits, AsyncMutexRelease,
                         ::testing::Values(ExitCase{"NormalEnd", normal_end}, ExitCase{"EarlyReturn", early_return},
                                           ExitCase{"Thrown", thrown}, ExitCase{"ExplicitUnlock", explicit_unlock},
                                           ExitCase{"MovedToBlockingJob", moved_to_blocking_job},
                                           ExitCase{"MovedToAnotherTask", moved_to_another_task}),
                         [](const auto& info) { return info.param.name; });

// Six tasks and two threads each increment 200 times, so the lock must make 8 × 200 = 1600
// increments without losing any. The task's read-then-write spans a blocking hop now and then. It
// would lose updates if another holder could get in during the hop.
TEST(AsyncMutex, KeepsCountersExactUnderContention) {
    ManualClock clock;
    Runtime rt(clock, two_workers());
    AsyncMutex mutex;
    long counter = 0;  // deliberately unsynchronised but for the lock
    constexpr int kTasks = 6, kRounds = 200, kThreads = 2;
    std::atomic<int> finished{0};
    for (int t = 0; t < kTasks; ++t) {
        rt.spawn([&, t]() -> Task<> {
            for (int i = 0; i < kRounds; ++i) {
                auto guard = co_await mutex.lock();
                long seen = counter;
                // For task t the hop happens at i = t, t+50, t+100 and t+150, four times per task,
                // and each task hops at different rounds.
                if (i % 50 == t) co_await rt.blocking([] {});  // hold it across a hop now and then
                counter = seen + 1;
            }
            ++finished;
        });
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto guard = mutex.lock_blocking();
                ++counter;
            }
        });
    }
    for (auto& th : threads) th.join();
    // The threads are already joined; the tasks are only counted, so the test polls for them.
    ASSERT_TRUE(eventually([&] { return finished == kTasks; }));
    // Taking the lock orders this read of counter after the last holder's write.
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(counter, long{(kTasks + kThreads) * kRounds});
}

}  // namespace
}  // namespace tolvan::util
