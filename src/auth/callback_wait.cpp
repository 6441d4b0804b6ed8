#include "auth/callback_wait.h"

#include <optional>

#include "auth/callback.h"

namespace tolvan::auth {

Result<std::string> wait_for_callback(std::shared_ptr<LoopbackServer> server, std::string expected_state,
                                      util::Clock& clock, util::Clock::Duration timeout) {
    const util::Clock::TimePoint deadline = clock.now() + timeout;
    // The timer holds the server itself, not a pointer to it: it may fire
    // while the wait is ending.
    const util::Clock::TimerId timer =
        clock.start_timer(deadline, [server](util::Clock::InFlight) { server->interrupt(); });

    bool mismatch_seen = false;
    std::optional<Result<std::string>> outcome;
    while (!outcome && clock.now() < deadline) {
        auto request = server->next_request();
        if (!request) break;  // the deadline passed while waiting
        CallbackStep step = decide_callback(request->target(), expected_state);
        mismatch_seen = mismatch_seen || step.state_mismatch;
        switch (step.answer) {
            case CallbackStep::Answer::Page:
                request->respond(callback_page(step.message));
                break;
            case CallbackStep::Answer::NotFound:
                request->respond(CallbackReply{404, "", ""});
                break;
            case CallbackStep::Answer::Drop:
                break;  // letting the request go answers it with an empty 500
        }
        if (step.outcome == CallbackStep::Outcome::Code) {
            outcome.emplace(std::move(step.value));
        } else if (step.outcome == CallbackStep::Outcome::Failure) {
            outcome.emplace(Error(std::move(step.value)));
        }
    }
    clock.cancel_timer(timer);
    server->close();
    if (outcome) return std::move(*outcome);
    // Callbacks reached this port only with another state: say so rather than
    // only that time ran out.
    return Error(mismatch_seen ? "state mismatch" : "sign-in timed out");
}

}  // namespace tolvan::auth
