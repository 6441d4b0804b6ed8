// The answer channel of one page call. It may be answered once, later and from
// any thread; a channel dropped unanswered answers with a failure, so the
// page's promise always settles.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/error.h"
#include "util/json.h"

namespace tolvan::platform::shell {

class Reply {
public:
    // `deliver` gets the outcome exactly once, on the thread that settles the
    // reply (or drops the last copy of it).
    using Deliver = std::function<void(Result<util::json::Record>)>;

    explicit Reply(Deliver deliver);

    // Resolves the page's promise with `value`. Its objects reach the page
    // with their members in the order they have here: a free value
    // (nlohmann::json) converts with its members in byte order of the key, a
    // record keeps its declared order.
    void ok(util::json::Record value = nullptr) const;
    // Rejects the page's promise with the plain text `text`.
    void err(std::string text) const;
    void settle(Result<util::json::Record> outcome) const;

    // True once answered (later answers are ignored).
    bool settled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The text the page gets when a command ends without answering.
inline constexpr const char* kNoReplyText = "the command ended without a reply";

}  // namespace tolvan::platform::shell
