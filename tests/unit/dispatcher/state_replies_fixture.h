// get_state and get_meeting through the dispatcher: a signed-in user made
// from stored tokens, the recording set by hand, and the shared fake's meetings
// service on real HTTP.
#pragma once

#include <ctime>
#include <vector>

#include "dispatcher_fixture.h"
#include "fixtures/services/fake_server.h"
#include "fixtures/services/identity.h"
#include "fixtures/services/meetings_notes.h"
#include "netlog/network_log.h"

namespace tolvan::test {

class StateReplies : public DispatcherTest {
protected:
    void adjust_config(state::BuildConfig& c) override { c.meetings_base_url = service_.base_url(); }

    // Stored tokens whose access token carries `claims`, valid for an hour.
    void sign_in_with(const nlohmann::json& claims) {
        auto guard = state_->tokens_lock.lock_blocking();
        state_->tokens = state::Tokens{make_access_token(claims), "refresh-1", std::time(nullptr) + 3600};
    }
    void sign_in() { sign_in_with({{"zunoId", "zuno-1"}, {"email", "ada@example.test"}, {"displayName", "Ada"}}); }

    void record(const meeting::LocalMeeting& m) {
        std::lock_guard lock(state_->recording_lock);
        state_->recording.emplace(state::ActiveRecording{{}, m});
    }

    std::vector<nlohmann::json> log_lines() {
        std::vector<nlohmann::json> out;
        for (const auto& line : netlog::read_network_log(state_->net_log.path, 1000)) {
            out.push_back(nlohmann::json::parse(line.dump()));
        }
        return out;
    }

    FakeServer service_;
    FakeMeetingNotes notes_{service_};
};


}  // namespace tolvan::test
