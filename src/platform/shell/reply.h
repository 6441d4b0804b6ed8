// The answer channel of one page call. It may be answered once, later and from
// any thread; a channel dropped unanswered answers with a failure, so the
// page's promise always settles.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace tolvan::platform::shell {

class Reply {
public:
    // `deliver` gets the outcome exactly once, on the thread that settles the
    // reply (or drops the last copy of it).
    using Deliver = std::function<void(Result<nlohmann::json>)>;

    explicit Reply(Deliver deliver);

    // Resolves the page's promise with `value`.
    void ok(nlohmann::json value = nullptr) const;
    // Rejects the page's promise with the plain text `text`.
    void err(std::string text) const;
    void settle(Result<nlohmann::json> outcome) const;

    // True once answered (later answers are ignored).
    bool settled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The text the page gets when a command ends without answering.
inline constexpr const char* kNoReplyText = "the command ended without a reply";

}  // namespace tolvan::platform::shell
