#include "platform/shell/main_thread.h"

#include <glib.h>

#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace tolvan::platform::shell {

struct MainThread::Queue {
    GMainContext* context = nullptr;
    std::mutex mutex;
    std::deque<std::function<void()>> items;
    bool scheduled = false;
};

namespace {

gboolean drain(gpointer data) {
    auto& q = **static_cast<std::shared_ptr<MainThread::Queue>*>(data);
    // Run what was queued until now; what these functions queue runs on the
    // next turn, so the loop keeps serving windows and input in between.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.items);
        q.scheduled = false;
    }
    for (auto& fn : batch) {
        try {
            fn();
        } catch (...) {
            // Nothing may unwind into GLib; the queued work reports its own errors.
        }
    }
    return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<std::shared_ptr<MainThread::Queue>*>(data); }

}  // namespace

MainThread::MainThread() : queue_(std::make_shared<Queue>()), owner_(std::this_thread::get_id()) {
    queue_->context = g_main_context_default();
}

void MainThread::post(std::function<void()> fn) const {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->items.push_back(std::move(fn));
        if (queue_->scheduled) return;
        queue_->scheduled = true;
    }
    // An idle source, not g_main_context_invoke: that would run in place when
    // called on the GTK thread and break the queue's order.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, new std::shared_ptr<Queue>(queue_), release);
    g_source_attach(source, queue_->context);
    g_source_unref(source);
}

}  // namespace tolvan::platform::shell
