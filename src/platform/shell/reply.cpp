/*
 * Backs every copy of a Reply with one shared State, so all copies settle the same outcome. The
 * atomic flag lets only the first settle deliver, from whatever thread. If the last copy is
 * dropped unanswered, the State's destructor delivers the no-reply error instead.
 */
#include "platform/shell/reply.h"

#include <atomic>
#include <utility>

namespace tolvan::platform::shell {

struct Reply::State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    ~State() {
        // Runs when the last copy goes away; the exchange keeps it from delivering a second time
        // after a settle.
        if (!done.exchange(true) && deliver) deliver(Error(kNoReplyText));
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void settle(Result<util::json::Record> outcome) {
        // Any later settle from any copy returns here without touching deliver.
        if (done.exchange(true)) return;
        if (deliver) deliver(std::move(outcome));
    }

    Deliver deliver;
    std::atomic<bool> done{false};
};

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void Reply::ok(util::json::Record value) const { state_->settle(Result<util::json::Record>(std::move(value))); }

void Reply::err(std::string text) const { state_->settle(Result<util::json::Record>(Error(std::move(text)))); }

void Reply::settle(Result<util::json::Record> outcome) const { state_->settle(std::move(outcome)); }

bool Reply::settled() const { return state_->done.load(); }

}  // namespace tolvan::platform::shell
