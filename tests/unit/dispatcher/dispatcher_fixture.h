// The dispatcher against the in-memory shell: a registered AppState in a
// temporary data folder, a runtime of the test's own and the page's calls made
// through the shell's router as the page of "main" makes them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "meeting/store.h"
#include "platform/secrets/memory_store.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/memory_app.h"
#include "state/app_state.h"
#include "state/build_config.h"
#include "support/temp_dir.h"
#include "util/runtime.h"
#include "util/uuid.h"

namespace tolvan::test {

// A record as the store writes it, with the fields the tests vary.
inline meeting::LocalMeeting make_meeting(std::string started_at, meeting::MeetingStatus status,
                                          std::string title = "Weekly sync") {
    meeting::LocalMeeting m;
    m.id = util::new_uuid_v4().value();
    m.title = std::move(title);
    m.platform = "zoom";
    m.attendees = {{"ada@example.test", "Ada"}, {"bo@example.test", std::nullopt}};
    m.started_at = std::move(started_at);
    m.mode = state::Mode::Standard;
    m.consent = {"tolvan-meet-2026-10-08", "notice", m.started_at, "dialog", true};
    m.status = status;
    return m;
}

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() : app_(dir_ / "data") {}

    void SetUp() override {
        config_ = state::BuildConfig::from_build();
        config_.meetings_base_url = "https://meet.example";
        adjust_config(config_);
        register_state();
        app_.add_window("main");
        app_.set_command_handler(commands::command_handler(runtime_));
    }

    // Lets a test point the services elsewhere before the state is built.
    virtual void adjust_config(state::BuildConfig&) {}

    void register_state() {
        auto store = std::make_unique<platform::secrets::MemoryStore>();
        store_ = store.get();
        std::shared_ptr<state::AppState> built = state::AppState::create(dir_ / "data", config_, std::move(store));
        state_ = built.get();
        app_.manage<state::AppState>(std::move(built));
    }

    // The page's call and its answer; a call that never answers fails the
    // test instead of hanging it.
    Result<nlohmann::json> call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        auto answer = app_.invoke(cmd, std::move(args));
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << cmd << " never answered";
            return Error("no answer");
        }
        return answer.get();
    }

    // The answer's text as the bridge writes it for the page: {"ok": value}
    // with every object's members in the order the command gave them, or
    // {"err": text}.
    std::string answer_text(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        return text_of(cmd, app_.invoke_record(cmd, std::move(args)));
    }

    // The failure text of a call posted as the bridge script's message text.
    std::string posted_failure(const std::string& message) {
        auto answer = app_.post(message);
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << message << " never answered";
            return {};
        }
        auto r = answer.get();
        if (r) {
            ADD_FAILURE() << message << " answered " << util::json::write_compact(*r) << " where a failure was expected";
            return {};
        }
        return r.error().full_text();
    }

    // The failure text of a call that must fail.
    std::string failure(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        auto r = call(cmd, std::move(args));
        if (r) {
            ADD_FAILURE() << cmd << " answered " << r->dump() << " where a failure was expected";
            return {};
        }
        return r.error().full_text();
    }

    static std::string text_of(const std::string& what, std::future<Result<util::json::Record>> answer) {
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << what << " never answered";
            return {};
        }
        auto r = answer.get();
        return r ? platform::shell::reply_text(true, *r) : platform::shell::reply_text(false, r.error().full_text());
    }

    meeting::LocalMeeting stored(meeting::LocalMeeting m) {
        auto saved = meeting::save_meeting(state_->meetings_dir, m);
        EXPECT_TRUE(saved) << saved.error().full_text();
        return m;
    }

    TempDir dir_;
    platform::shell::MemoryApp app_;
    util::Runtime runtime_;
    state::BuildConfig config_;
    state::AppState* state_ = nullptr;
    platform::secrets::MemoryStore* store_ = nullptr;
};

}  // namespace tolvan::test
