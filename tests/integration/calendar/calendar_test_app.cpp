/*
 * Puts together the calendar test application. The constructor reads the options' start text into
 * the manual clock and runs a runtime on that clock. When signed in, it fills an in-memory keyring
 * with tokens. It then builds AppState from a config whose calendar is the fake server and
 * registers it with the in-memory shell next to a window named "main". The setters change settings
 * under settings_lock, and the destructor drops the runtime before the other members.
 */
#include "calendar_test_app.h"

#include <mutex>
#include <stdexcept>

#include "netlog/network_log.h"
#include "state/tokens.h"
#include "util/time.h"

namespace tolvan::test {

state::BuildConfig calendar_test_config(const std::string& calendar_base_url) {
    state::BuildConfig config;
    config.version = "0.1.1";
    config.app_identifier = "com.tolvan.meet.test";
    // Nobody answers there: a refresh would fail, and none is expected.
    config.identity_base_url = "http://127.0.0.1:9";
    config.meetings_base_url = "https://meet.corvath.example";
    config.meetings_second_host = "corvath-meet.example";
    config.calendar_base_url = calendar_base_url;
    return config;
}

CalendarTestApp::CalendarTestApp() : CalendarTestApp(Options{}) {}

// Members are built in declaration order, not in this list's order: dir_, server_ and calendar_
// exist before clock_, so dir_ can be used for app_ and server_.base_url() is ready for the config
// below.
CalendarTestApp::CalendarTestApp(Options options)
    : clock_(std::chrono::time_point_cast<util::Clock::SystemTime::duration>(*util::parse_rfc3339(options.now))),
      rt_(std::make_unique<util::Runtime>(clock_)),
      app_(dir_ / "data") {
    auto store = std::make_unique<platform::secrets::MemoryStore>();
    if (options.signed_in) {
        // Far from expiry whichever clock the token code reads.
        state::Tokens tokens{kAccessToken, std::nullopt, std::int64_t{1} << 40};
        if (!store->write(state::tokens_json(tokens))) throw std::runtime_error("memory keyring refused the tokens");
    }
    state_ = state::AppState::create(dir_ / "data", calendar_test_config(server_.base_url()), std::move(store));
    app_.manage<state::AppState>(state_);
    app_.add_window("main");
}

CalendarTestApp::~CalendarTestApp() {
    // The runtime goes first: its tasks use everything else.
    rt_.reset();
}

void CalendarTestApp::set_auto_start(bool on) {
    std::lock_guard lock(state_->settings_lock);
    state_->settings.auto_start = on;
}

void CalendarTestApp::set_lead_minutes(std::int64_t minutes) {
    std::lock_guard lock(state_->settings_lock);
    state_->settings.lead_minutes = minutes;
}

std::vector<util::json::Record> CalendarTestApp::log_lines() {
    return netlog::read_network_log(state_->net_log.path, 1000);
}

}  // namespace tolvan::test
