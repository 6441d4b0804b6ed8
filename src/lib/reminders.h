// Meeting-due reminders: while the user is signed in, autoStart is on and
// nothing is recorded, a task checks the calendar every 30 s and announces a
// call that is about to start (a notification, the main window brought
// forward, and the event "meeting-due" for the page) once per event id.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calendar/event.h"
#include "util/time.h"

namespace tolvan::lib {

// How long after its start an event stays due.
inline constexpr std::int64_t kDueAfterStartSeconds = 600;

// Whether `now` lies in the event's due window: from `start` minus
// `lead_minutes` minutes to `start` plus 600 s, both ends included. The lead
// comes from the settings unchecked, so a window that cannot be computed (the
// lead in seconds or nanoseconds overflowing, or an end outside the
// representable instants) is not due rather than an error.
bool is_due(util::Timestamp start, std::int64_t lead_minutes, util::Timestamp now);

// The event one pass announces: the first of `events` (in list order) that has
// a join link (an empty text counts), is not a Corvath Meet room, is due at
// `now`, and whose id `claim` accepts. `claim` records the id as announced and
// says whether it was new; it is called only for events that pass the other
// tests, and the search stops at the first id it accepts. Null when none.
const calendar::CalendarEvent* next_due_event(const std::vector<calendar::CalendarEvent>& events,
                                              std::int64_t lead_minutes, util::Timestamp now,
                                              const std::function<bool(const std::string& id)>& claim);

// "{} is starting. Record it?" with the event's title.
std::string reminder_body(const std::string& title);

}  // namespace tolvan::lib
