#include "util/runtime.h"

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvan::util {
namespace detail {
namespace {

std::string reason_of(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void report_failure(const char* what, std::exception_ptr e) {
    std::string line = std::string("tolvan-meet: ") + what + " failed: " + reason_of(e) + "\n";
    std::fputs(line.c_str(), stderr);
}

Error blocking_failure(std::exception_ptr e) {
    report_failure("blocking job", e);
    return Error("blocking task failed").caused_by(reason_of(e));
}

// Stays open while the runtime lives; timers may fire after that (their
// clock outlives the runtime) and then find it closed.
struct Gate {
    std::mutex mutex;
    bool open = true;
};

// A thread per job, reused while idle, up to a cap. Threads are detached and
// share this state, so nothing ever waits for them to end.
struct BlockingPool : std::enable_shared_from_this<BlockingPool> {
    BlockingPool(std::size_t cap, std::chrono::milliseconds idle_time)
        : cap(std::max<std::size_t>(cap, 1)), idle_time(idle_time) {}

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex);
        if (stopping) return;
        queue.push_back(std::move(job));
        if (queue.size() <= idle) {
            // An idle thread takes it (each idle thread takes one job).
            cv.notify_one();
            return;
        }
        if (threads >= cap) return;  // waits for the next free thread
        ++threads;
        lock.unlock();
        try {
            std::thread([self = shared_from_this()] { self->serve(); }).detach();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "tolvan-meet: cannot start a blocking-pool thread: %s\n", e.what());
            lock.lock();
            --threads;
        }
    }

    void serve() {
        std::unique_lock lock(mutex);
        for (;;) {
            while (!queue.empty()) {
                std::function<void()> job = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                run_catching("blocking job", job);
                job = nullptr;  // its captures go before the thread counts as idle
                lock.lock();
            }
            if (stopping) break;
            ++idle;
            bool has_work = cv.wait_for(lock, idle_time, [&] { return !queue.empty() || stopping; });
            --idle;
            if (!has_work || (stopping && queue.empty())) break;
        }
        --threads;
    }

    void stop() {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mutex);
        stopping = true;
        dropped.swap(queue);
        cv.notify_all();
    }

    const std::size_t cap;
    const std::chrono::milliseconds idle_time;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

struct TimerState {
    TimerState(Clock& clock, asio::any_io_executor executor, std::shared_ptr<Gate> gate, Clock::Duration period,
               std::function<void()> fn)
        : clock(clock), executor(std::move(executor)), gate(std::move(gate)), period(period), fn(std::move(fn)) {}

    Clock& clock;
    const asio::any_io_executor executor;
    const std::shared_ptr<Gate> gate;
    const Clock::Duration period;  // zero for a one-shot timer

    std::mutex mutex;
    std::function<void()> fn;
    Clock::TimerId id = 0;
    bool started = false;  // id is set
    bool cancelled = false;
    bool fired = false;  // one-shot only
};

namespace {

void arm(const std::shared_ptr<TimerState>& st, Clock::TimePoint when);

// Called by the clock: hands the callback to a worker. The in-flight token
// stays with it until it has run (and a periodic timer is armed again).
void fire(const std::shared_ptr<TimerState>& st, Clock::InFlight in_flight) {
    std::function<void()> fn;
    {
        std::lock_guard lock(st->mutex);
        if (st->cancelled || st->fired) return;
        if (st->period == Clock::Duration::zero()) {
            st->fired = true;
            fn = std::move(st->fn);
            st->fn = nullptr;
        } else {
            fn = st->fn;
        }
    }
    std::lock_guard gate(st->gate->mutex);
    if (!st->gate->open) return;
    asio::post(st->executor, [st, fn = std::move(fn), in_flight = std::move(in_flight)]() mutable {
        run_catching("timer callback", fn);
        fn = nullptr;
        if (st->period != Clock::Duration::zero()) arm(st, st->clock.now() + st->period);
        in_flight.reset();
    });
}

void arm(const std::shared_ptr<TimerState>& st, Clock::TimePoint when) {
    {
        std::lock_guard lock(st->mutex);
        if (st->cancelled) return;
    }
    // Outside the lock: a timer already due fires within start_timer.
    Clock::TimerId id = st->clock.start_timer(when, [st](Clock::InFlight in_flight) { fire(st, std::move(in_flight)); });
    bool cancel_now;
    {
        std::lock_guard lock(st->mutex);
        st->id = id;
        st->started = true;
        cancel_now = st->cancelled;
    }
    if (cancel_now) st->clock.cancel_timer(id);
}

std::vector<asio::thread_pool*>& retired_pools() {
    // Reachable for ever, like the pools in it.
    static auto* pools = new std::vector<asio::thread_pool*>();
    return *pools;
}
std::mutex retired_mutex;

}  // namespace
}  // namespace detail

bool TimerHandle::cancel() {
    if (!state_) return false;
    std::function<void()> dropped;
    Clock::TimerId id = 0;
    bool started;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled || state_->fired) return false;
        state_->cancelled = true;
        dropped = std::move(state_->fn);
        state_->fn = nullptr;
        id = state_->id;
        started = state_->started;
    }
    if (started) state_->clock.cancel_timer(id);
    return true;
}

bool TimerHandle::pending() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->cancelled && !state_->fired;
}

Runtime::Runtime(Clock& clock) : Runtime(clock, Options{}) {}

Runtime::Runtime(Clock& clock, Options options)
    : clock_(clock),
      pool_(new asio::thread_pool(
          options.workers ? options.workers : std::max(2u, std::thread::hardware_concurrency()))),
      executor_(pool_->get_executor()),
      blocking_(std::make_shared<detail::BlockingPool>(options.blocking_cap, options.blocking_idle)),
      gate_(std::make_shared<detail::Gate>()) {}

Runtime::~Runtime() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }
    pool_->stop();
    pool_->join();
    blocking_->stop();
    // The pool object stays: completions of blocking jobs still running, and
    // suspended tasks being dropped, may still post to it. A stopped pool
    // takes such work and never runs it.
    std::lock_guard lock(detail::retired_mutex);
    detail::retired_pools().push_back(pool_);
}

Runtime& Runtime::process() {
    static Runtime* const runtime = new Runtime(real_clock());  // never destroyed
    return *runtime;
}

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(executor_, std::move(task), [](std::exception_ptr e) {
        if (e) detail::report_failure("task", e);
    });
}

void Runtime::submit_blocking(std::function<void()> job) { blocking_->submit(std::move(job)); }

Runtime::BlockingStats Runtime::blocking_stats() const {
    std::lock_guard lock(blocking_->mutex);
    return BlockingStats{blocking_->threads, blocking_->idle, blocking_->queue.size()};
}

Task<void> Runtime::sleep(Clock::Duration d) { return sleep_until(clock_.now() + d); }

Task<void> Runtime::sleep_until(Clock::TimePoint when) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, when](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            start_timer(when, Clock::Duration::zero(), [ex = executor_, h] { detail::complete(ex, std::move(*h)); });
        },
        asio::use_awaitable);
}

TimerHandle Runtime::schedule_after(Clock::Duration d, std::function<void()> fn) {
    return start_timer(clock_.now() + d, Clock::Duration::zero(), std::move(fn));
}

TimerHandle Runtime::schedule_every(Clock::Duration period, std::function<void()> fn) {
    period = std::max<Clock::Duration>(period, std::chrono::milliseconds(1));
    return start_timer(clock_.now() + period, period, std::move(fn));
}

TimerHandle Runtime::start_timer(Clock::TimePoint when, Clock::Duration period, std::function<void()> fn) {
    auto st = std::make_shared<detail::TimerState>(clock_, executor_, gate_, period, std::move(fn));
    detail::arm(st, when);
    return TimerHandle(st);
}

void Runtime::post_main(std::function<void()> work) {
    std::function<void()> guarded = [work = std::move(work)]() mutable {
        detail::run_catching("main-thread job", work);
    };
    std::shared_ptr<const MainDispatcher> dispatcher;
    {
        std::lock_guard lock(main_mutex_);
        if (!main_dispatcher_) {
            main_queue_.push_back(std::move(guarded));
            return;
        }
        dispatcher = main_dispatcher_;
    }
    // Outside the lock: a dispatcher may run the work at once, and the work
    // may post again.
    (*dispatcher)(std::move(guarded));
}

void Runtime::set_main_dispatcher(MainDispatcher dispatcher) {
    auto installed = std::make_shared<const MainDispatcher>(std::move(dispatcher));
    for (;;) {
        std::deque<std::function<void()>> queued;
        {
            std::lock_guard lock(main_mutex_);
            if (main_queue_.empty()) {
                main_dispatcher_ = installed;
                return;
            }
            queued.swap(main_queue_);
        }
        // Work posted meanwhile queues behind these and goes in the next round.
        for (auto& work : queued) (*installed)(std::move(work));
    }
}

}  // namespace tolvan::util
