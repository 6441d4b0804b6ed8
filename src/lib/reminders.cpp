/*
 * Announces calendar calls that are about to begin. spawn_reminder_loop starts reminder_loop,
 * which sleeps one interval and then runs reminder_pass, logging any exception so the loop keeps
 * going. A pass needs auto-start on, no recording, a token and a successful fetch; it then picks
 * the first due event whose id claim_event can still add to AppState::reminded_events. That set
 * only grows, so each event id is announced at most once while the state lives.
 */
#include "lib/reminders.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>

#include "calendar/fetch.h"
#include "lib/menu.h"
#include "state/app_state.h"
#include "state/token_store.h"

namespace tolvan::lib {
namespace {

constexpr const char* kNotificationTitle = "Tolvan Meet";
constexpr const char* kMeetingDueEvent = "meeting-due";

bool recording_active(state::AppState& app) {
    std::lock_guard lock(app.recording_lock);
    return app.recording.has_value();
}

// Records the id as announced; true when it was not yet.
bool claim_event(state::AppState& app, const std::string& id) {
    std::lock_guard lock(app.reminded_events_lock);
    return app.reminded_events.insert(id).second;
}

}  // namespace

// Due from lead minutes before start through kDueAfterStartSeconds after it, both ends included;
// with a lead of 5 and a start at 10:00, due from 9:55 on.
bool is_due(util::Timestamp start, std::int64_t lead_minutes, util::Timestamp now) {
    std::int64_t lead_seconds = 0;
    // A lead too large to turn into seconds makes nothing due.
    if (__builtin_mul_overflow(lead_minutes, std::int64_t{60}, &lead_seconds)) return false;
    // Negating the smallest int64 would overflow, so that value is refused as well.
    if (lead_seconds == std::numeric_limits<std::int64_t>::min()) return false;
    const auto opens = util::add_seconds(start, -lead_seconds);
    const auto closes = util::add_seconds(start, kDueAfterStartSeconds);
    // Either bound falling out of the timestamp range means not due.
    if (!opens || !closes) return false;
    return *opens <= now && now <= *closes;
}

const calendar::CalendarEvent* next_due_event(const std::vector<calendar::CalendarEvent>& events,
                                              std::int64_t lead_minutes, util::Timestamp now,
                                              const std::function<bool(const std::string& id)>& claim) {
    // List order decides: the first due, unclaimed event wins.
    for (const auto& event : events) {
        if (!event.join_url) continue;
        if (event.platform == calendar::kPlatformCorvathMeet) continue;
        if (!is_due(event.start, lead_minutes, now)) continue;
        // Claim is asked only for due events; a refused one is skipped and the search goes on, so
        // one pass announces at most one event and later due ones wait for the next pass.
        if (claim(event.id)) return &event;
    }
    return nullptr;
}

std::string reminder_body(const std::string& title) { return title + " is starting. Record it?"; }

util::Task<void> reminder_pass(platform::shell::App& app, util::Runtime& rt) {
    const std::shared_ptr<state::AppState> shared = app.state<state::AppState>();
    // No registered AppState: the pass does nothing.
    if (!shared) co_return;
    state::AppState& state = *shared;

    const state::Settings settings = state::settings_snapshot(state);
    if (!settings.auto_start) co_return;
    // A recording that starts after this look does not stop the announcement;
    // the page ignores meeting-due while it shows a recording.
    if (recording_active(state)) co_return;

    Result<std::string> token = co_await state::valid_access_token(state, rt);
    // A missing token or failed fetch ends the pass quietly; the next one tries again.
    if (!token) co_return;
    auto fetched = co_await rt.blocking(
        [&] { return calendar::fetch_upcoming_events(state.net_log, state.config, token.value()); });
    if (!fetched || !fetched->ok()) co_return;
    const std::vector<calendar::CalendarEvent>& events = fetched->value();

    // Time comes from the runtime's clock, so that clock alone decides what is due.
    const util::Timestamp now = std::chrono::time_point_cast<std::chrono::nanoseconds>(rt.clock().system_now());
    const calendar::CalendarEvent* due = next_due_event(
        events, settings.lead_minutes, now, [&state](const std::string& id) { return claim_event(state, id); });
    if (!due) co_return;

    // Whether each step works is not examined: the id is taken already.
    (void)app.notify(kNotificationTitle, reminder_body(due->title));
    show_main_window(app);
    (void)app.emit(kMeetingDueEvent, calendar::calendar_event_to_record(*due));
}

util::Task<void> reminder_loop(platform::shell::App& app, util::Runtime& rt, util::Clock::Duration interval) {
    for (;;) {
        // Sleeps first, so the first check comes one interval after the spawn.
        co_await rt.sleep(interval);
        try {
            co_await reminder_pass(app, rt);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvan-meet: reminder check failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "tolvan-meet: reminder check failed\n");
        }
    }
}

void spawn_reminder_loop(platform::shell::App& app, util::Runtime& rt, util::Clock::Duration interval) {
    // app and rt are captured by reference and must outlive the loop, which never returns.
    rt.spawn([&app, &rt, interval] { return reminder_loop(app, rt, interval); });
}

}  // namespace tolvan::lib
