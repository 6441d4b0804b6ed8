// Meeting-due reminders: while the user is signed in, autoStart is on and
// nothing is recorded, a task checks the calendar every 30 s and announces a
// call that is about to start (a notification, the main window brought
// forward, and the event "meeting-due" for the page) once per event id.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calendar/event.h"
#include "platform/shell/app.h"
#include "util/runtime.h"
#include "util/time.h"

namespace tolvan::lib {

// The sleep before every check; the first check comes one interval after start.
inline constexpr std::chrono::seconds kReminderInterval{30};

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

// One check, on the runtime's workers: with AppState registered, autoStart on,
// no recording active and an access token to be had, fetches the events (on
// the blocking pool) and announces the next due one: the notification "Tolvan
// Meet" / reminder_body, the main window shown, and "meeting-due" with the
// event's JSON form. The id is recorded before the announcement, so a failed
// notification or emit is not repeated. Every failure ends the check quietly.
util::Task<void> reminder_pass(platform::shell::App& app, util::Runtime& rt);

// Sleeps `interval` on the runtime's clock, runs a check, and so on for the
// life of the program. A check that throws is reported on standard error and
// the loop goes on.
util::Task<void> reminder_loop(platform::shell::App& app, util::Runtime& rt,
                               util::Clock::Duration interval = kReminderInterval);

// Starts reminder_loop as a task of the runtime and returns at once. The app
// and the runtime must live as long as the program.
void spawn_reminder_loop(platform::shell::App& app, util::Runtime& rt,
                         util::Clock::Duration interval = kReminderInterval);

}  // namespace tolvan::lib
