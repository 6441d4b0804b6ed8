// The async runtime: a pool of workers (one thread per core) for tasks, a
// blocking pool that grows on demand for work that waits (network, keyring,
// devices, child processes, whisper), timers on an injectable clock, and a hook
// through which work reaches the GTK thread.
//
// Tasks are C++20 coroutines (`Task<T>`, Asio's awaitable) running on the
// workers. A task never blocks a worker: it awaits instead, and the worker
// runs other tasks meanwhile.
//
//   co_await rt.blocking(f)   runs f on the blocking pool; the task resumes on
//                             a worker with f's result as a Result<...>
//   co_await rt.sleep(30s)    waits on the runtime's clock; holds no thread
//   co_await mutex.lock()     see util/async_mutex.h; holds no thread either
//
// Example: a command started from the GTK thread that fetches something over
// the network and replies on the GTK thread.
//
//   Task<Result<Notes>> fetch_notes(Runtime& rt, Client& client, std::string id) {
//       // The request blocks, so it goes to the blocking pool. Capturing by
//       // reference is safe: the task stays suspended until f has returned.
//       co_return co_await rt.blocking([&] { return client.get_notes(id); });
//   }
//
//   void on_command(Runtime& rt, Client& client, std::string id, Reply reply) {
//       rt.spawn([&rt, &client, id, reply]() -> Task<> {
//           Result<Notes> notes = co_await fetch_notes(rt, client, id);
//           rt.post_main([reply, notes] { reply(notes); });
//       });
//   }
//
// Rules that keep coroutines sound:
// - Coroutine functions take their parameters by value (or by reference only
//   to things that outlive the task, such as the runtime or the app state).
// - Hand spawn() the lambda itself, not the Task got by calling it: the
//   runtime keeps the lambda, and so its captures, alive until the task ends.
// - Nothing that may wait runs on a worker or the GTK thread; wrap it in
//   blocking() or spawn_blocking().
// - In a statement that holds a co_await, write no lambda that captures by
//   value something with a destructor (a string, a shared_ptr, a guard): g++
//   12 copies such a temporary closure bit by bit and destroys it twice.
//   Capture by reference there ([&]), or build the lambda in a statement of
//   its own. blocking() refuses such a lambda at compile time; it never needs
//   one, as the task waits for the job.
//
// Exceptions never cross threads: a task, job or callback that throws is
// reported on standard error and ends there; blocking() turns a throw into an
// Error ("blocking task failed: ...").
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "util/clock.h"
#include "util/error.h"

namespace asio {
class thread_pool;
}

namespace tolvan::util {

// A task of the runtime; `Task<Result<T>>` for one that can fail.
template <class T = void>
using Task = asio::awaitable<T>;

namespace detail {

template <class R>
struct BlockingResultOf {
    using type = Result<R>;
};
template <class T>
struct BlockingResultOf<Result<T>> {
    using type = Result<T>;
};
// What blocking(f) yields: f's own Result, or its value (or nothing) wrapped
// in one.
template <class F>
using BlockingResult = typename BlockingResultOf<std::invoke_result_t<F&>>::type;

template <class T>
struct TaskValue {};
template <class T>
struct TaskValue<asio::awaitable<T, asio::any_io_executor>> {
    using type = T;
};
template <class F>
concept TaskFactory = std::invocable<F&> && requires { typename TaskValue<std::invoke_result_t<F&>>::type; };

// Prints "tolvan-meet: <what> failed: <reason>" on standard error.
void report_failure(const char* what, std::exception_ptr e);
// The error that blocking() yields for a job that threw.
Error blocking_failure(std::exception_ptr e);

template <class F>
void run_catching(const char* what, F& f) noexcept {
    try {
        f();
    } catch (...) {
        report_failure(what, std::current_exception());
    }
}

template <class F>
BlockingResult<F> invoke_catching(F& f) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            f();
            return Result<void>();
        } else {
            return f();
        }
    } catch (...) {
        return blocking_failure(std::current_exception());
    }
}

// Wraps a callable that may be move-only so that std::function can hold it.
template <class F>
auto copyable(F f) {
    if constexpr (std::is_copy_constructible_v<F>) {
        return f;
    } else {
        return [p = std::make_shared<F>(std::move(f))]() { return (*p)(); };
    }
}

// The factory is a parameter, so it lives in this coroutine's frame for as
// long as the task it made runs.
template <TaskFactory F>
auto keep_and_await(F make) -> Task<typename TaskValue<std::invoke_result_t<F&>>::type> {
    co_return co_await make();
}

template <class T>
Task<void> fulfil(Task<T> task, std::promise<T> promise) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise.set_value();
        } else {
            promise.set_value(co_await std::move(task));
        }
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
}

// Hands `handler` its arguments on its own executor (the task's worker, else
// `fallback`), from whatever thread calls this.
template <class Handler, class... Args>
void complete(const asio::any_io_executor& fallback, Handler handler, Args... args) {
    auto ex = asio::get_associated_executor(handler, fallback);
    asio::dispatch(ex, [handler = std::move(handler), ... args = std::move(args)]() mutable {
        std::move(handler)(std::move(args)...);
    });
}

struct TimerState;
struct BlockingPool;
struct Gate;

}  // namespace detail

// A timer started by schedule_after() or schedule_every(). Copies share the
// timer; dropping every copy does not stop it.
class TimerHandle {
public:
    TimerHandle() = default;
    // Stops the timer. True when a firing was still to come; a callback that
    // is running already finishes, and a periodic one is not started again.
    bool cancel();
    // Neither fired (for a one-shot timer) nor cancelled.
    bool pending() const;

private:
    friend class Runtime;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TimerState> state_;
};

class Runtime {
public:
    struct Options {
        // Worker threads; 0 means one per core, and never fewer than 2.
        unsigned workers = 0;
        // Most blocking-pool threads at once. Below it a job never waits for
        // another; at it, jobs queue in order.
        std::size_t blocking_cap = 512;
        // How long an idle blocking-pool thread waits for a job before ending.
        std::chrono::milliseconds blocking_idle = std::chrono::seconds(10);
    };
    struct BlockingStats {
        std::size_t threads = 0;  // alive, busy or idle
        std::size_t idle = 0;     // waiting for a job
        std::size_t queued = 0;   // jobs waiting for a thread (only at the cap)
    };
    // Receives work for the GTK thread and runs it there later, in the order
    // given (the shell installs one built on the GLib main loop).
    using MainDispatcher = std::function<void(std::function<void()>)>;

    explicit Runtime(Clock& clock = real_clock());
    Runtime(Clock& clock, Options options);
    // For test instances: stops the workers (waiting only for callbacks that
    // run right now, which never block). Work not yet run, suspended tasks
    // included, is left undone: neither run nor destroyed. Blocking jobs that
    // still run finish on their own thread and their results go nowhere;
    // nothing is joined, so a stuck job cannot hang this. Whatever a task or
    // job touches must outlive its runtime. Not to be called on one of the
    // runtime's own threads.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The program's runtime, on the computer's clock: made on first use and
    // never destroyed, so quitting joins no thread.
    static Runtime& process();

    Clock& clock() const { return clock_; }
    const asio::any_io_executor& executor() const { return executor_; }

    // ---- worker pool ----

    // Starts a task on the workers: a coroutine, or a lambda returning one
    // (kept alive until the task ends), or a plain function.
    void spawn(Task<void> task);
    template <std::invocable F>
    void spawn(F f);

    // ---- blocking pool ----

    // Runs `job` on the blocking pool, on a thread of its own.
    template <std::invocable F>
    void spawn_blocking(F job) {
        submit_blocking(detail::copyable([job = std::move(job)]() mutable { detail::run_catching("blocking job", job); }));
    }

    // Inside a task: runs `f` on the blocking pool and resumes the task on a
    // worker with f's result as a Result (f's own Result as it is). A throw
    // in f gives the error "blocking task failed: <reason>". `f` captures by
    // reference (see above): the task's locals outlive the job.
    template <std::invocable F>
    Task<detail::BlockingResult<F>> blocking(F f);

    BlockingStats blocking_stats() const;

    // ---- timers on the runtime's clock ----

    // Inside a task: resumes it once the clock has moved on by `d` (at once
    // for zero or less), holding no thread meanwhile.
    Task<void> sleep(Clock::Duration d);
    Task<void> sleep_until(Clock::TimePoint when);

    // Runs `fn` on a worker once the clock has moved on by `d`.
    TimerHandle schedule_after(Clock::Duration d, std::function<void()> fn);
    // Runs `fn` on a worker every `period` (which must be positive; less is
    // taken as 1 ms): the first time one period from now, then one period
    // after each run has returned, so runs never overlap.
    TimerHandle schedule_every(Clock::Duration period, std::function<void()> fn);

    // ---- the GTK thread ----

    // Hands `work` to the GTK thread through the installed dispatcher. Until
    // one is installed the work waits in a queue, in order, so that nothing
    // meant for the GTK thread ever runs elsewhere.
    void post_main(std::function<void()> work);
    // Installs (or replaces) the dispatcher and hands it the queued work
    // first, keeping the order of posting.
    void set_main_dispatcher(MainDispatcher dispatcher);

    // ---- for tests (and code on the blocking pool) ----

    // Runs a task to its end and returns its value, blocking the calling
    // thread. An exception of the task is rethrown here. Never call it on a
    // worker or the GTK thread.
    template <class T>
    T block_on(Task<T> task);
    template <detail::TaskFactory F>
    auto block_on(F make) {
        return block_on(detail::keep_and_await(std::move(make)));
    }

private:
    void submit_blocking(std::function<void()> job);
    TimerHandle start_timer(Clock::TimePoint when, Clock::Duration period, std::function<void()> fn);

    Clock& clock_;
    asio::thread_pool* pool_;  // left allocated when stopped (see ~Runtime)
    asio::any_io_executor executor_;
    std::shared_ptr<detail::BlockingPool> blocking_;
    std::shared_ptr<detail::Gate> gate_;

    std::mutex main_mutex_;
    std::deque<std::function<void()>> main_queue_;
    std::shared_ptr<const MainDispatcher> main_dispatcher_;
};

template <std::invocable F>
void Runtime::spawn(F f) {
    if constexpr (detail::TaskFactory<F>) {
        spawn(detail::keep_and_await(std::move(f)));
    } else {
        asio::post(executor_, [f = std::move(f)]() mutable { detail::run_catching("task", f); });
    }
}

template <std::invocable F>
Task<detail::BlockingResult<F>> Runtime::blocking(F f) {
    static_assert(std::is_trivially_copyable_v<F>,
                  "capture by reference in blocking(): g++ 12 destroys a by-value closure in a co_await twice");
    using R = detail::BlockingResult<F>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [this](auto handler, F f) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            // The executor, not the runtime: the job may outlive a test's runtime.
            submit_blocking([ex = executor_, h, f]() mutable {
                R result = detail::invoke_catching(f);
                detail::complete(ex, std::move(*h), std::move(result));
            });
        },
        asio::use_awaitable, std::move(f));
}

template <class T>
T Runtime::block_on(Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(executor_, detail::fulfil(std::move(task), std::move(promise)), asio::detached);
    return future.get();
}

}  // namespace tolvan::util
