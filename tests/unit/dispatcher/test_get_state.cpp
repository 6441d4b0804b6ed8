// get_state: who is signed in, the recording, the settings and the constants.
#include <gtest/gtest.h>

#include "commands/recording.h"
#include "state_replies_fixture.h"

namespace {

using nlohmann::json;
using tolvan::meeting::MeetingStatus;
using tolvan::test::make_meeting;
using tolvan::test::StateReplies;
using GetState = StateReplies;

// The settings here are the defaults. The reply also carries the consent notice, its version
// string, the app version and two paths under data_dir.
TEST_F(GetState, SignedOutWithoutARecording) {
    auto r = call("get_state");
    ASSERT_TRUE(r) << r.error().full_text();
    const json expected = {
        {"signedIn", false},
        {"identity", nullptr},
        {"settings",
         {{"mode", "private"}, {"localModel", "base.en"}, {"language", "en"}, {"autoStart", true}, {"leadMinutes", 1},
          {"keepAudio", false}}},
        {"recording", nullptr},
        {"notice", std::string(tolvan::commands::CONSENT_NOTICE)},
        {"noticeVersion", "tolvan-meet-2026-10-08"},
        {"version", "0.1.1"},
        {"networkLogPath", (state_->data_dir / "network-log.jsonl").string()},
        {"dataDir", state_->data_dir.string()},
    };
    EXPECT_EQ(*r, expected);
    // The length pins the notice text itself, beyond its equality with the constant.
    EXPECT_EQ((*r)["notice"].get<std::string>().size(), 211u);
    EXPECT_TRUE(service_.requests().empty());  // no request of any kind
}

// The "sub" claim is expected as zunoId. The recording's startedAt keeps the milliseconds it was
// given.
TEST_F(GetState, SignedInWithARecording) {
    sign_in_with({{"sub", "zuno-7"}, {"email", "bo@example.test"}, {"name", "Bo"}, {"orgSlug", "acme"}});
    auto m = make_meeting("2026-03-01T09:00:00.123+00:00", MeetingStatus::Recording, "Planning");
    record(m);
    ASSERT_TRUE(call("save_settings", {{"settings", {{"mode", "standard"}, {"keepAudio", true}}}}));

    auto r = call("get_state");
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ((*r)["signedIn"], true);
    EXPECT_EQ((*r)["identity"],
              json({{"zunoId", "zuno-7"}, {"email", "bo@example.test"}, {"name", "Bo"}, {"orgSlug", "acme"}}));
    EXPECT_EQ((*r)["recording"], json({{"id", m.id},
                                       {"title", "Planning"},
                                       {"startedAt", "2026-03-01T09:00:00.123+00:00"},
                                       {"mode", "standard"}}));
    EXPECT_EQ((*r)["settings"]["mode"], "standard");
    EXPECT_EQ((*r)["settings"]["keepAudio"], true);

    // Once stop_recording took the recording, it is gone from the state.
    {
        // Cleared under recording_lock, as stop_recording would.
        std::lock_guard lock(state_->recording_lock);
        state_->recording.reset();
    }
    EXPECT_TRUE((*call("get_state"))["recording"].is_null());
}

TEST_F(GetState, TokensWithoutAnIdentityCountAsSignedOut) {
    // A missing zunoId, or claims of the wrong type, leave the user counted as signed out even
    // though tokens are held.
    for (const json& claims : {json({{"email", "ada@example.test"}}), json({{"zunoId", 5}, {"sub", true}})}) {
        sign_in_with(claims);
        auto r = call("get_state");
        ASSERT_TRUE(r) << r.error().full_text();
        EXPECT_EQ((*r)["signedIn"], false) << claims.dump();
        EXPECT_TRUE((*r)["identity"].is_null()) << claims.dump();
    }
    // Signed in with a recording: both are reported, absent claims as null.
    sign_in_with({{"zunoId", "zuno-1"}});
    record(make_meeting("2026-03-01T09:00:00+00:00", MeetingStatus::Recording));
    auto r = call("get_state");
    // Claims that are absent are reported as null members, not left out.
    EXPECT_EQ((*r)["identity"], json({{"zunoId", "zuno-1"}, {"email", nullptr}, {"name", nullptr}, {"orgSlug", nullptr}}));
    EXPECT_FALSE((*r)["recording"].is_null());
}

TEST_F(GetState, ARecordingThatIsStillStartingIsNotReported) {
    // While the starting flag is set, the recording is hidden; the flag is reset afterwards so the
    // fixture's state stays as it was.
    state_->starting.store(true);
    EXPECT_TRUE((*call("get_state"))["recording"].is_null());
    state_->starting.store(false);
}

}  // namespace
