// A first-in-first-out channel between threads with one sender and one
// receiver. The receiver learns when the sender has gone.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvan::capture {

// Shared by exactly one Sender and one Receiver through a shared_ptr. Every field is read and
// written only under `mutex`, and `changed` wakes a blocked recv on each push and when the sender
// closes.
template <typename T>
class ChannelState {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    // Cleared when the Sender is closed, moved over or destroyed. recv still hands out what is
    // queued, then returns nothing.
    bool sender_alive = true;
    // Cleared by the Receiver's destructor; from then on send drops its value and returns false.
    bool receiver_alive = true;
};

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(Sender&& other) noexcept = default;
    // Closes the channel this sender held before taking the other's, so that receiver learns the
    // sender is gone instead of waiting for ever.
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // False when the receiver has gone (or this sender was closed).
    bool send(T value) {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        state_->changed.notify_all();
        return true;
    }

    // Can be called more than once: after the reset, further close and send calls return at once.
    // The notify wakes a recv blocked on an empty queue.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
            state_->changed.notify_all();
        }
        state_.reset();
    }

private:
    std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // No notify is needed: send never waits, so nothing sleeps on the receiver's departure.
    ~Receiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
    }

    // The next message, or nothing once the queue is empty and the sender gone.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        // The predicate covers spurious wakeups. Queued messages come before the end, since an
        // empty queue is checked only after the wait.
        state_->changed.wait(lock, [&] { return !state_->queue.empty() || !state_->sender_alive; });
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

private:
    std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    // The state is freed only once both ends are released.
    auto state = std::make_shared<ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tolvan::capture
