// Work carried onto the GTK thread: everything runs on the loop's thread, in
// the order each thread queued it, never inline in the caller.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/shell/main_thread.h"

namespace {

using tolvan::platform::shell::MainThread;

// Turns the default main context until `done` or a generous bound.
template <typename F>
bool spin(F done) {
    // Passing FALSE makes each iteration non-blocking, so this polls. The 20-second bound turns a
    // lost item into a failure instead of a hang. The calling test thread is the one that runs the
    // loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
}

// 4 threads each post 200 items, 800 in all. Each thread's own order must be kept, while the
// interleaving between threads is not checked.
TEST(MainThread, RunsQueuedWorkOnItsOwnThreadInOrder) {
    MainThread main;
    constexpr int kThreads = 4, kEach = 200;
    std::mutex m;
    std::map<int, std::vector<int>> seen;
    std::atomic<int> off_thread{0};
    std::atomic<int> count{0};
    const auto owner = std::this_thread::get_id();
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                main.post([&, t, i] {
                    if (std::this_thread::get_id() != owner) ++off_thread;
                    std::lock_guard lock(m);
                    seen[t].push_back(i);
                    ++count;
                });
            }
        });
    }
    for (auto& w : workers) w.join();
    ASSERT_TRUE(spin([&] { return count == kThreads * kEach; }));
    EXPECT_EQ(off_thread, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
    }
}

// Work posted from inside running work goes to the back of the queue, so "c" runs after "after-a",
// which was already waiting.
TEST(MainThread, WorkQueuedFromTheLoopRunsAfterTheCurrentWork) {
    MainThread main;
    std::vector<std::string> order;
    main.post([&] {
        order.push_back("a");
        main.post([&] { order.push_back("c"); });
        order.push_back("b");
    });
    main.post([&] { order.push_back("after-a"); });
    EXPECT_TRUE(order.empty());  // nothing runs in the caller
    ASSERT_TRUE(spin([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "after-a", "c"}));
}

// run_sync runs in place on the owning thread. From another thread it posts the work and blocks
// the caller, so the test thread must keep spinning for the worker's call to return.
TEST(MainThread, RunSyncWaitsForTheResult) {
    MainThread main;
    EXPECT_TRUE(main.is_current());
    // On the loop's own thread it runs in place.
    EXPECT_EQ(main.run_sync([] { return 7; }), 7);

    std::atomic<int> result{0};
    std::atomic<bool> was_main{false};
    std::thread worker([&] {
        EXPECT_FALSE(main.is_current());
        result = main.run_sync([&] {
            was_main = main.is_current();
            return 42;
        });
    });
    ASSERT_TRUE(spin([&] { return result.load() == 42; }));
    worker.join();
    EXPECT_TRUE(was_main);
}

// An exception from posted work is caught inside the loop, so later work still runs.
TEST(MainThread, AThrowingFunctionDoesNotStopTheQueue) {
    MainThread main;
    bool ran = false;
    main.post([] { throw std::runtime_error("x"); });
    main.post([&] { ran = true; });
    EXPECT_TRUE(spin([&] { return ran; }));
}

}  // namespace
