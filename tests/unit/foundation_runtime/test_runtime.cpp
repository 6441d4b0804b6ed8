/*
 * Tests Runtime in five areas: the worker pool, the growing blocking pool, timers, work posted for
 * the GTK thread, and teardown. Most tests drive time with a ManualClock and sync through
 * promises, latches and eventually() rather than sleeps. spawn and schedule_* run work on workers.
 * blocking() suspends a task while its job runs on the blocking pool and resumes it on a worker
 * with a Result. post_main queues work until a dispatcher is installed. Failures in any of these
 * are reported on standard error with a fixed prefix, and the runtime carries on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "unit/foundation_runtime/eventually.h"
#include "util/runtime.h"

namespace tolvan::util {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::ready;

// Builds options with an explicit worker count and defaults for everything else.
Runtime::Options workers(unsigned n) {
    Runtime::Options o;
    o.workers = n;
    return o;
}

// ---- worker pool ----

TEST(Runtime, DefaultWorkerPoolHasOneThreadPerCoreAndAtLeastTwo) {
    ManualClock clock;
    Runtime rt(clock);
    // Every job waits at the latch for all n, so they finish only if the default pool runs n jobs
    // at once. A smaller pool would hang until the guard gives up.
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    // Every job waits for all the others: they only finish if n run at once.
    std::latch all_running(n);
    std::atomic<unsigned> done{0};
    for (unsigned i = 0; i < n; ++i) {
        rt.spawn([&] {
            all_running.arrive_and_wait();
            ++done;
        });
    }
    EXPECT_TRUE(eventually([&] { return done == n; }));
}

TEST(Runtime, SpawnRunsPlainFunctionsAndTasksOffTheCallingThread) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    std::promise<std::thread::id> plain, task;
    // Both a plain callable and a coroutine lambda are accepted, and each must run on a worker,
    // not the calling thread.
    rt.spawn([&] { plain.set_value(std::this_thread::get_id()); });
    rt.spawn([&]() -> Task<> {
        task.set_value(std::this_thread::get_id());
        co_return;
    });
    auto fp = plain.get_future(), ft = task.get_future();
    ASSERT_TRUE(ready(fp));
    ASSERT_TRUE(ready(ft));
    EXPECT_NE(fp.get(), std::this_thread::get_id());
    EXPECT_NE(ft.get(), std::this_thread::get_id());
}

TEST(Runtime, SpawnKeepsTheLambdaAndItsCapturesAliveUntilTheTaskEnds) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    std::promise<std::string> seen;
    {
        std::string text = "captured by value, well past the spawn call";
        // text goes out of scope before the sleep ends, so the runtime must keep the closure that
        // holds the capture alive until the coroutine finishes.
        rt.spawn([&rt, &seen, text]() -> Task<> {
            co_await rt.sleep(1s);
            seen.set_value(text);
        });
    }
    // The sleep's timer must be registered before advance, or advance would find nothing due.
    ASSERT_TRUE(clock.wait_for_pending(1));
    clock.advance(1s);
    auto f = seen.get_future();
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(f.get(), "captured by value, well past the spawn call");
}

// Sends standard error to a file that the test can read while other threads
// still write to it.
class StderrToFile {
public:
    // Buffered stderr is flushed before fd 2 is redirected to the temporary file, and the original
    // fd is kept for the destructor to restore.
    StderrToFile() : file_(std::tmpfile()), saved_(dup(2)) {
        std::fflush(stderr);
        dup2(fileno(file_), 2);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::fclose(file_);
    }
    // pread reads at its own offset and leaves the file position alone, so writers on fd 2 keep
    // appending at the end while the test reads. The loop ends at end of file or on an error.
    std::string text() const {
        std::string out;
        char buf[4096];
        for (off_t at = 0;;) {
            ssize_t n = pread(fileno(file_), buf, sizeof buf, at);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    std::FILE* file_;
    int saved_;
};

// Each of the four failure kinds must print its own prefixed line. The test polls because reports
// come from worker, blocking and timer threads. A zero-delay timer fires without an advance.
TEST(Runtime, FailuresAreReportedAndTheRuntimeGoesOn) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    StderrToFile err;
    rt.spawn([] { throw std::runtime_error("plain job broke"); });
    rt.spawn([]() -> Task<> {
        throw std::runtime_error("task broke");
        co_return;
    });
    rt.spawn_blocking([] { throw std::runtime_error("blocking job broke"); });
    rt.schedule_after(0s, [] { throw std::runtime_error("timer broke"); });
    for (const char* line : {"tolvan-meet: task failed: plain job broke", "tolvan-meet: task failed: task broke",
                             "tolvan-meet: blocking job failed: blocking job broke",
                             "tolvan-meet: timer callback failed: timer broke"}) {
        EXPECT_TRUE(eventually([&] { return err.text().find(line) != std::string::npos; })) << line;
    }
    std::promise<void> still_works;
    rt.spawn([&] { still_works.set_value(); });
    EXPECT_TRUE(ready(still_works.get_future()));
}

// ---- blocking pool ----

TEST(Runtime, BlockingPoolGrowsWhileAJobBlocks) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    std::promise<void> release_first;
    std::shared_future<void> gate = release_first.get_future().share();
    std::atomic<bool> first_done{false};
    std::promise<void> second_done;
    // The gate is a shared_future copied into the job, and the first job blocks on it.
    rt.spawn_blocking([gate, &first_done] {
        gate.wait();
        first_done = true;
    });
    // The second job must run while the first still blocks, so the pool has to add a thread
    // instead of queuing it.
    rt.spawn_blocking([&] { second_done.set_value(); });
    EXPECT_TRUE(ready(second_done.get_future()));
    EXPECT_FALSE(first_done);
    release_first.set_value();
    EXPECT_TRUE(eventually([&] { return first_done.load(); }));
}

TEST(Runtime, SpawnBlockingTakesMoveOnlyJobs) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    std::promise<int> got;
    auto owned = std::make_unique<int>(7);
    // The unique_ptr capture makes the callable move-only, and spawn_blocking must still accept
    // it.
    rt.spawn_blocking([p = std::move(owned), &got] { got.set_value(*p); });
    auto f = got.get_future();
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(f.get(), 7);
}

class BlockingPoolWidth : public ::testing::TestWithParam<std::size_t> {};

// All n jobs must be running at once to pass the latch, so the pool must reach n threads. With 100
// among the cases, the default cap must allow at least that many. The pool must not start more
// threads than there are jobs.
TEST_P(BlockingPoolWidth, JobsNeverWaitForEachOtherBelowTheCap) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    const std::size_t n = GetParam();
    std::latch all_running(static_cast<std::ptrdiff_t>(n));
    std::atomic<std::size_t> done{0};
    for (std::size_t i = 0; i < n; ++i) {
        rt.spawn_blocking([&] {
            all_running.arrive_and_wait();
            ++done;
        });
    }
    EXPECT_TRUE(eventually([&] { return done == n; }));
    EXPECT_LE(rt.blocking_stats().threads, n);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockingPoolWidth, ::testing::Values(1, 2, 16, 100));

TEST(Runtime, AtTheCapJobsQueueInOrder) {
    ManualClock clock;
    Runtime::Options options = workers(2);
    // With a cap of one, only a single blocking thread may exist.
    options.blocking_cap = 1;
    Runtime rt(clock, options);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> started;
    rt.spawn_blocking([gate, &started] {
        started.set_value();
        gate.wait();
    });
    // The first job holds the only thread before the others are queued, so all three must wait in
    // the queue.
    ASSERT_TRUE(ready(started.get_future()));
    for (int i = 1; i <= 3; ++i) {
        rt.spawn_blocking([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    }
    auto stats = rt.blocking_stats();
    EXPECT_EQ(stats.threads, 1u);
    EXPECT_EQ(stats.queued, 3u);
    release.set_value();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 3;
    }));
    // Queued jobs run first-in, first-out once the thread is free.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Runtime, IdleBlockingThreadIsReused) {
    ManualClock clock;
    Runtime rt(clock, workers(2));  // idle threads stay 10 s
    std::promise<std::thread::id> first, second;
    rt.spawn_blocking([&] { first.set_value(std::this_thread::get_id()); });
    auto f1 = first.get_future();
    ASSERT_TRUE(ready(f1));
    // Waiting until the thread is idle ensures the second job can reuse it instead of meeting a
    // busy pool and starting a new thread.
    ASSERT_TRUE(eventually([&] { return rt.blocking_stats().idle == 1; }));
    rt.spawn_blocking([&] { second.set_value(std::this_thread::get_id()); });
    auto f2 = second.get_future();
    ASSERT_TRUE(ready(f2));
    EXPECT_EQ(f1.get(), f2.get());
    EXPECT_EQ(rt.blocking_stats().threads, 1u);
}

TEST(Runtime, IdleBlockingThreadsEndAfterTheirIdleTime) {
    ManualClock clock;
    Runtime::Options options = workers(2);
    // An idle time of zero lets a thread end as soon as it has no job.
    options.blocking_idle = 0ms;
    Runtime rt(clock, options);
    std::latch both(2);
    for (int i = 0; i < 2; ++i) rt.spawn_blocking([&] { both.arrive_and_wait(); });
    // The test returns from this wait once both jobs have reached the latch; the threads then
    // finish and must all exit.
    both.wait();
    EXPECT_TRUE(eventually([&] { return rt.blocking_stats().threads == 0; }));
}

TEST(Runtime, BlockingGivesTheJobsResultBackOnAWorker) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    struct Seen {
        std::thread::id job, resumed;
        Result<int> number = Error("unset");
        Result<std::string> text = Error("unset");
        Result<std::string> refused = Error("unset");
        Result<void> nothing = Error("unset");
        Result<void> thrown = Error("unset");
        Result<int> moved = Error("unset");
    } seen;
    testing::internal::CaptureStderr();
    rt.block_on([&]() -> Task<> {
        // A plain value comes back wrapped in a Result. A returned Result comes back as it is,
        // error included. A void job gives an ok Result<void>. A throw becomes an error whose text
        // is prefixed with "blocking task failed", and it is also written to stderr.
        seen.number = co_await rt.blocking([&] {
            seen.job = std::this_thread::get_id();
            return 42;
        });
        seen.resumed = std::this_thread::get_id();
        seen.text = co_await rt.blocking([]() -> Result<std::string> { return std::string("code"); });
        seen.refused = co_await rt.blocking([]() -> Result<std::string> { return Error("sign-in timed out"); });
        seen.nothing = co_await rt.blocking([] {});
        seen.thrown = co_await rt.blocking([]() -> void { throw std::runtime_error("boom"); });
        auto owned = std::make_unique<int>(7);
        // A task local captured by reference stays valid, because the task is suspended until the
        // job ends.
        seen.moved = co_await rt.blocking([&] { return *owned; });  // the task's locals live on
    });
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(seen.number.ok());
    EXPECT_EQ(*seen.number, 42);
    // The task resumes on a worker, which is neither the blocking thread nor the test thread.
    EXPECT_NE(seen.job, seen.resumed);
    EXPECT_NE(seen.resumed, std::this_thread::get_id());
    ASSERT_TRUE(seen.text.ok());
    EXPECT_EQ(*seen.text, "code");
    ASSERT_FALSE(seen.refused.ok());
    EXPECT_EQ(seen.refused.error().full_text(), "sign-in timed out");
    EXPECT_TRUE(seen.nothing.ok());
    ASSERT_FALSE(seen.thrown.ok());
    EXPECT_EQ(seen.thrown.error().full_text(), "blocking task failed: boom");
    EXPECT_THAT(err, testing::HasSubstr("boom"));
    ASSERT_TRUE(seen.moved.ok());
    EXPECT_EQ(*seen.moved, 7);
}

TEST(Runtime, TasksAwaitingBlockingJobsLeaveTheWorkersFree) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> waiting{0}, finished{0};
    // More waiting tasks than workers.
    for (int i = 0; i < 6; ++i) {
        rt.spawn([&rt, gate, &waiting, &finished]() -> Task<> {
            ++waiting;
            co_await rt.blocking([&] { gate.wait(); });
            ++finished;
        });
    }
    // Each of the six tasks parks its job on its own blocking thread, so six threads exist while
    // both workers are idle.
    ASSERT_TRUE(eventually([&] { return waiting == 6 && rt.blocking_stats().threads == 6; }));
    std::promise<void> other;
    rt.spawn([&] { other.set_value(); });
    // Fresh work still runs on a worker while all six tasks wait.
    EXPECT_TRUE(ready(other.get_future()));
    EXPECT_EQ(finished, 0);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return finished == 6; }));
}

// ---- timers ----

struct TimerCase {
    std::string name;
    std::vector<std::pair<std::string, Clock::Duration>> timers;
    // Names of timers to cancel right after scheduling, before any advance.
    std::vector<std::string> cancelled;
    std::vector<std::pair<Clock::Duration, std::vector<std::string>>> steps;
};

void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class RuntimeTimers : public ::testing::TestWithParam<TimerCase> {};

TEST_P(RuntimeTimers, FireOnWorkersInDueOrderAndNotBefore) {
    const TimerCase& c = GetParam();
    ManualClock clock;
    Runtime rt(clock, workers(4));
    auto t0 = clock.now();
    std::mutex mutex;
    std::vector<std::string> fired;
    std::set<std::thread::id> threads;
    std::map<std::string, TimerHandle> handles;
    for (auto& [name, delay] : c.timers) {
        // A handle is kept per name so timers can be cancelled; each callback checks it fires at
        // exactly its own delay.
        handles[name] = rt.schedule_after(delay, [&, name = name, delay = delay] {
            std::lock_guard lock(mutex);
            EXPECT_EQ(clock.now() - t0, delay) << name;
            fired.push_back(name);
            threads.insert(std::this_thread::get_id());
        });
    }
    // cancel returns true because the timer has not fired yet.
    for (auto& name : c.cancelled) EXPECT_TRUE(handles[name].cancel()) << name;
    for (auto& [step, expected] : c.steps) {
        clock.advance(step);
        // A timer due at once is handed on without advance() waiting for it.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return fired == expected;
        })) << "after advancing to " << (clock.now() - t0).count();
    }
    // Every callback ran on a worker thread, none on the test thread.
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
    // Both fired and cancelled timers leave their handles not pending.
    for (auto& [name, handle] : handles) EXPECT_FALSE(handle.pending()) << name;
}

// In ZeroDelayFiresWithoutAdvancing the zero step fires only now, and the 1 s step then adds
// later.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeTimers,
    ::testing::Values(
        TimerCase{"InOrder", {{"c", 30s}, {"a", 10s}, {"b", 20s}}, {}, {{25s, {"a", "b"}}, {5s, {"a", "b", "c"}}}},
        TimerCase{"NotBefore", {{"a", 300s}}, {}, {{299s, {}}, {999ms, {}}, {1ms, {"a"}}}},
        TimerCase{"CancelledNeverFires", {{"a", 10s}, {"b", 20s}, {"c", 30s}}, {"b"}, {{1h, {"a", "c"}}}},
        TimerCase{"ZeroDelayFiresWithoutAdvancing", {{"now", 0s}, {"later", 1s}}, {}, {{0s, {"now"}}, {1s, {"now", "later"}}}}),
    [](const auto& info) { return info.param.name; });

TEST(Runtime, CancelReportsWhetherAFiringWasStillToCome) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    std::atomic<int> runs{0};
    TimerHandle none;
    // A default-constructed handle refers to no timer, so it is neither pending nor cancellable.
    EXPECT_FALSE(none.cancel());
    EXPECT_FALSE(none.pending());
    auto fired = rt.schedule_after(1s, [&] { ++runs; });
    auto waiting = rt.schedule_after(1h, [&] { ++runs; });
    EXPECT_TRUE(fired.pending());
    clock.advance(1s);
    // runs is already 1 right after advance, so advance waited for the callback on its worker.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(fired.pending());
    EXPECT_FALSE(fired.cancel());
    // The copy refers to the same timer. Cancelling through it also clears the original, and it
    // removes the timer from the clock.
    TimerHandle copy = waiting;
    EXPECT_TRUE(copy.cancel());
    EXPECT_FALSE(waiting.cancel());
    EXPECT_FALSE(waiting.pending());
    EXPECT_EQ(clock.pending_timers(), 0u);
    clock.advance(2h);
    EXPECT_EQ(runs, 1);
}

TEST(Runtime, PeriodicTimerRunsEveryPeriodUntilCancelled) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    auto t0 = clock.now();
    std::mutex mutex;
    std::vector<Clock::Duration> runs;
    auto handle = rt.schedule_every(30s, [&] {
        std::lock_guard lock(mutex);
        runs.push_back(clock.now() - t0);
    });
    clock.advance(29s);
    EXPECT_TRUE(runs.empty());
    // 29 s plus 71 s gives 100 s, so the timer has fired at 30, 60 and 90 s and is still pending
    // for 120 s.
    clock.advance(71s);
    EXPECT_EQ(runs, (std::vector<Clock::Duration>{30s, 60s, 90s}));
    EXPECT_TRUE(handle.pending());
    // After cancel no further period fires, even across an hour.
    EXPECT_TRUE(handle.cancel());
    clock.advance(1h);
    EXPECT_EQ(runs.size(), 3u);
}

TEST(Runtime, PeriodicTimerSurvivesAThrowingRun) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    std::atomic<int> runs{0};
    testing::internal::CaptureStderr();
    auto handle = rt.schedule_every(10s, [&] {
        if (++runs == 1) throw std::runtime_error("first run broke");
    });
    clock.advance(30s);
    std::string err = testing::internal::GetCapturedStderr();
    // The first run throws and is reported, and the runs at 20 and 30 s still happen, so the
    // period keeps going after a failure.
    EXPECT_EQ(runs, 3);
    EXPECT_THAT(err, testing::HasSubstr("timer callback failed: first run broke"));
    handle.cancel();
}

TEST(Runtime, SleepingTaskResumesWhenTheClockGetsThere) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    auto t0 = clock.now();
    std::atomic<int> stage{0};
    rt.spawn([&]() -> Task<> {
        // A zero sleep resumes at once without a timer, so the one pending timer is the 300 s
        // sleep.
        co_await rt.sleep(0s);  // no pause, no advance needed
        stage = 1;
        co_await rt.sleep(300s);
        stage = 2;
    });
    ASSERT_TRUE(clock.wait_for_pending(1));
    // The 300 s timer is started only after stage became 1, so once it is pending, stage is 1.
    EXPECT_EQ(stage, 1);
    clock.advance(299s);
    EXPECT_EQ(stage, 1);
    clock.advance(1s);
    EXPECT_EQ(stage, 2);  // advance() returned only after the task ran on
    EXPECT_EQ(clock.now() - t0, 300s);
}

TEST(Runtime, LoopThatSleepsBetweenPassesIsDrivenByTheClock) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    auto t0 = clock.now();
    std::mutex mutex;
    std::vector<Clock::Duration> passes;
    rt.spawn([&]() -> Task<> {
        for (;;) {
            co_await rt.sleep(30s);
            // The lock_guard lives only for the loop body, so the mutex is released before the
            // next sleep.
            std::lock_guard lock(mutex);
            passes.push_back(clock.now() - t0);
        }
    });
    ASSERT_TRUE(clock.wait_for_pending(1));
    clock.advance(29s);
    EXPECT_TRUE(passes.empty());
    clock.advance(1s);
    EXPECT_EQ(passes, std::vector<Clock::Duration>{30s});
    // The clock goes from 30 s to 125 s. Each pass starts the next sleep within the same step, so
    // passes land at 60, 90 and 120 s.
    clock.advance(95s);
    EXPECT_EQ(passes, (std::vector<Clock::Duration>{30s, 60s, 90s, 120s}));
}

TEST(Runtime, TimersOnTheRealClock) {
    Runtime rt(real_clock(), workers(2));
    std::promise<void> fired, slept;
    auto start = real_clock().now();
    // On the real clock the 5 ms timer and the 10 ms sleep both complete by themselves, with no
    // advance.
    rt.schedule_after(5ms, [&] { fired.set_value(); });
    auto never = rt.schedule_after(1h, [] { ADD_FAILURE() << "cancelled timer fired"; });
    rt.spawn([&]() -> Task<> {
        co_await rt.sleep(10ms);
        slept.set_value();
    });
    EXPECT_TRUE(ready(fired.get_future()));
    EXPECT_TRUE(ready(slept.get_future()));
    EXPECT_GE(real_clock().now() - start, 10ms);
    // The 1 h timer is still pending when the test ends, so cancel succeeds.
    EXPECT_TRUE(never.cancel());
}

// ---- the GTK thread ----

TEST(Runtime, MainWorkWaitsForTheDispatcherAndKeepsItsOrder) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    std::vector<std::string> ran;
    // Work handed out is kept and run later on the test thread, which stands in for the GTK
    // thread.
    std::vector<std::function<void()>> handed;  // what "the GTK thread" got
    bool posted_during_install = false;
    // With no dispatcher yet, posted work is queued and nothing runs.
    rt.post_main([&] { ran.push_back("a"); });
    rt.post_main([&] { ran.push_back("b"); });
    EXPECT_TRUE(ran.empty());
    // Installing the dispatcher hands it the queued a and b in order. c is posted from inside the
    // first handover, and it must still come after b.
    rt.set_main_dispatcher([&](std::function<void()> work) {
        handed.push_back(std::move(work));
        if (!posted_during_install) {
            // Posted while the queue is being handed over: must not overtake it.
            posted_during_install = true;
            rt.post_main([&] { ran.push_back("c"); });
        }
    });
    rt.post_main([&] { ran.push_back("d"); });
    rt.post_main([&] { throw std::runtime_error("main job broke"); });
    rt.post_main([&] { ran.push_back("e"); });
    testing::internal::CaptureStderr();
    // The throwing job is caught inside its wrapper and reported, so e still runs after it.
    for (auto& work : handed) work();  // the throw stays inside its job
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_THAT(err, testing::HasSubstr("main-thread job failed: main job broke"));
}

TEST(Runtime, MainWorkFromTasksReachesTheDispatcher) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    std::mutex mutex;
    std::vector<std::function<void()>> handed;
    rt.set_main_dispatcher([&](std::function<void()> work) {
        std::lock_guard lock(mutex);
        handed.push_back(std::move(work));
    });
    std::string reply;
    rt.spawn([&]() -> Task<> {
        auto r = co_await rt.blocking([] { return std::string("notes"); });
        // r is copied into the main-thread job, so the value does not depend on the finished task.
        // reply is read only after the test thread runs the job.
        rt.post_main([&reply, r] { reply = *r; });
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return handed.size() == 1;
    }));
    handed[0]();
    EXPECT_EQ(reply, "notes");
}

// ---- lifetime ----

TEST(Runtime, BlockOnReturnsTheValueOrRethrows) {
    ManualClock clock;
    Runtime rt(clock, workers(2));
    // block_on returns the task's value on the calling thread, and an exception in the task is
    // rethrown to the caller.
    EXPECT_EQ(rt.block_on([&]() -> Task<int> { co_return 5; }), 5);
    EXPECT_THROW(rt.block_on([]() -> Task<int> {
                     throw std::logic_error("inside");
                     co_return 0;
                 }),
                 std::logic_error);
}

// Each round destroys a runtime that has a sleeping task, a task waiting on a blocked job, a
// periodic timer and main work with no dispatcher. The counters are shared_ptrs copied into the
// work, so anything that outlives a runtime still has valid counters.
TEST(Runtime, DestroyingATestRuntimeWithWorkInFlightIsClean) {
    ManualClock clock;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    auto jobs_started = std::make_shared<std::atomic<int>>(0);
    auto jobs_finished = std::make_shared<std::atomic<int>>(0);
    auto resumed = std::make_shared<std::atomic<int>>(0);
    for (int round = 0; round < 3; ++round) {
        Runtime rt(clock, workers(2));
        rt.spawn([&rt, resumed]() -> Task<> {
            co_await rt.sleep(10s);
            ++*resumed;
        });
        rt.spawn([&rt, gate, resumed, jobs_started, jobs_finished]() -> Task<> {
            co_await rt.blocking([&] {
                ++*jobs_started;
                gate.wait();
                ++*jobs_finished;
            });
            ++*resumed;
        });
        rt.schedule_every(1s, [resumed] { ++*resumed; });
        rt.post_main([] { ADD_FAILURE() << "main work ran without a dispatcher"; });
        ASSERT_TRUE(eventually([&] { return *jobs_started == round + 1; }));
        // The count grows by two per round, the sleep and the periodic timer. Timers of runtimes
        // already destroyed therefore stay registered with the shared clock.
        ASSERT_TRUE(clock.wait_for_pending(2u * (round + 1)));
    }
    // The blocking jobs outlived their runtimes; they end now, and nothing
    // from the gone runtimes runs any more.
    release.set_value();
    EXPECT_TRUE(eventually([&] { return *jobs_finished == 3; }));
    // Advancing past every due time and freeing the blocked jobs must resume nothing from the
    // destroyed runtimes, so resumed stays 0.
    clock.advance(1h);
    EXPECT_EQ(*resumed, 0);
}

}  // namespace
}  // namespace tolvan::util
