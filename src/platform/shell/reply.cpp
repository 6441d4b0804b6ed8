#include "platform/shell/reply.h"

#include <atomic>
#include <utility>

namespace tolvan::platform::shell {

struct Reply::State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    ~State() {
        if (!done.exchange(true) && deliver) deliver(Error(kNoReplyText));
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void settle(Result<nlohmann::json> outcome) {
        if (done.exchange(true)) return;
        if (deliver) deliver(std::move(outcome));
    }

    Deliver deliver;
    std::atomic<bool> done{false};
};

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void Reply::ok(nlohmann::json value) const { state_->settle(Result<nlohmann::json>(std::move(value))); }

void Reply::err(std::string text) const { state_->settle(Result<nlohmann::json>(Error(std::move(text)))); }

void Reply::settle(Result<nlohmann::json> outcome) const { state_->settle(std::move(outcome)); }

bool Reply::settled() const { return state_->done.load(); }

}  // namespace tolvan::platform::shell
