#include "lib/reminders.h"

#include <limits>

namespace tolvan::lib {

bool is_due(util::Timestamp start, std::int64_t lead_minutes, util::Timestamp now) {
    std::int64_t lead_seconds = 0;
    if (__builtin_mul_overflow(lead_minutes, std::int64_t{60}, &lead_seconds)) return false;
    if (lead_seconds == std::numeric_limits<std::int64_t>::min()) return false;
    const auto opens = util::add_seconds(start, -lead_seconds);
    const auto closes = util::add_seconds(start, kDueAfterStartSeconds);
    if (!opens || !closes) return false;
    return *opens <= now && now <= *closes;
}

const calendar::CalendarEvent* next_due_event(const std::vector<calendar::CalendarEvent>& events,
                                              std::int64_t lead_minutes, util::Timestamp now,
                                              const std::function<bool(const std::string& id)>& claim) {
    for (const auto& event : events) {
        if (!event.join_url) continue;
        if (event.platform == calendar::kPlatformCorvathMeet) continue;
        if (!is_due(event.start, lead_minutes, now)) continue;
        if (claim(event.id)) return &event;
    }
    return nullptr;
}

std::string reminder_body(const std::string& title) { return title + " is starting. Record it?"; }

}  // namespace tolvan::lib
