// A whole application for the calendar tests: AppState on an in-memory keyring
// (signed in unless told otherwise), registered with an in-memory shell that
// has a window "main", a runtime on a manual clock, and the fake calendar
// service on 127.0.0.1 as the calendar base address.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/services/calendar.h"
#include "fixtures/services/fake_server.h"
#include "platform/secrets/memory_store.h"
#include "platform/shell/memory_app.h"
#include "state/app_state.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tolvan::test {

inline constexpr const char* kAccessToken = "calendar-test-access-token";

class CalendarTestApp {
public:
    struct Options {
        bool signed_in = true;
        // The wall clock's start, as RFC 3339 text.
        std::string now = "2026-10-08T09:59:30Z";
    };

    CalendarTestApp();
    explicit CalendarTestApp(Options options);
    ~CalendarTestApp();

    state::AppState& state() { return *state_; }
    platform::shell::MemoryApp& app() { return app_; }
    util::Runtime& rt() { return *rt_; }
    util::ManualClock& clock() { return clock_; }
    FakeServer& server() { return server_; }
    FakeCalendarService& calendar() { return calendar_; }

    // Changes the settings as save_settings would.
    void set_auto_start(bool on);
    void set_lead_minutes(std::int64_t minutes);

    // The lines of network-log.jsonl, parsed.
    std::vector<util::json::Record> log_lines();

private:
    TempDir dir_;
    FakeServer server_;
    FakeCalendarService calendar_{server_};
    util::ManualClock clock_;
    std::unique_ptr<util::Runtime> rt_;
    platform::shell::MemoryApp app_;
    std::shared_ptr<state::AppState> state_;
};

// A config whose Corvath Meet hosts are "meet.corvath.example" and
// "corvath-meet.example" and whose calendar is at `calendar_base_url`.
state::BuildConfig calendar_test_config(const std::string& calendar_base_url);

}  // namespace tolvan::test
