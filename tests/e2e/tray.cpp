/*
 * Starts a thread that acquires the default GLib main context, builds the TrayHost on it, then
 * iterates that context until stop_ is set. Each public call goes through run, which queues the
 * work onto that context and blocks until it finishes there. The destructor sets stop_ and wakes
 * the context so the thread can exit and be joined.
 */
#include "e2e/tray.h"

#include <glib.h>

#include <future>

namespace tolvan::e2e {

ServicedTray::ServicedTray() {
    std::promise<void> ready;
    auto built = ready.get_future();
    // Capturing ready by reference works only because the constructor blocks on built until
    // set_value has run.
    thread_ = std::thread([this, &ready] {
        GMainContext* context = g_main_context_default();
        g_main_context_acquire(context);
        host_ = std::make_unique<test::TrayHost>();
        ready.set_value();
        while (!stop_) g_main_context_iteration(context, TRUE);
        host_.reset();
        g_main_context_release(context);
    });
    built.wait();
}

ServicedTray::~ServicedTray() {
    stop_ = true;
    // Without the wakeup, the blocking iteration could sleep with nothing pending, and join would
    // hang.
    g_main_context_wakeup(g_main_context_default());
    thread_.join();
}

void ServicedTray::run(std::function<void()> f) {
    struct Job {
        std::function<void()> f;
        std::promise<void> done;
    };
    // Kept on the heap because it outlives this frame's queuing step; the callback deletes it
    // after signalling done.
    auto* job = new Job{std::move(f), {}};
    auto finished = job->done.get_future();
    g_main_context_invoke(
        g_main_context_default(),
        +[](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            j->f();
            j->done.set_value();
            delete j;
            return G_SOURCE_REMOVE;
        },
        job);
    finished.wait();
}

bool ServicedTray::ok() {
    bool out = false;
    run([&] { out = host_->ok(); });
    return out;
}

bool ServicedTray::wait_for_item(pid_t pid, std::chrono::milliseconds timeout) {
    bool out = false;
    run([&] { out = host_->wait_for_item(pid, timeout); });
    return out;
}

std::vector<test::TrayMenuEntry> ServicedTray::menu() {
    std::vector<test::TrayMenuEntry> out;
    run([&] { out = host_->menu(); });
    return out;
}

bool ServicedTray::click(int id) {
    bool out = false;
    run([&] { out = host_->click(id); });
    return out;
}

}  // namespace tolvan::e2e
