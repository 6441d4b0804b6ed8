/*
 * A mutex-guarded set of meeting ids, with Entry as a move-only handle that removes its id once,
 * on leave() or destruction.
 */
#include "pipeline/running_meetings.h"

#include <utility>

namespace tolvan::pipeline {

bool RunningMeetings::try_enter(std::string_view id) {
    std::lock_guard lock(mutex_);
    // emplace's second is false when the id is present, so a duplicate enter leaves the set
    // unchanged.
    return ids_.emplace(id).second;
}

void RunningMeetings::leave(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = ids_.find(id);
    if (it != ids_.end()) ids_.erase(it);
}

bool RunningMeetings::contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return ids_.find(id) != ids_.end();
}

RunningMeetings::Entry RunningMeetings::enter(std::string_view id) {
    if (!try_enter(id)) return Entry();
    return Entry(this, std::string(id));
}

RunningMeetings::Entry::Entry(Entry&& other) noexcept
    : set_(std::exchange(other.set_, nullptr)), id_(std::move(other.id_)) {}

RunningMeetings::Entry& RunningMeetings::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        // The entry being overwritten gives up its own meeting first, so no id is left in the set
        // without a holder.
        leave();
        set_ = std::exchange(other.set_, nullptr);
        id_ = std::move(other.id_);
    }
    return *this;
}

void RunningMeetings::Entry::leave() {
    if (set_ == nullptr) return;
    std::exchange(set_, nullptr)->leave(id_);
}

}  // namespace tolvan::pipeline
