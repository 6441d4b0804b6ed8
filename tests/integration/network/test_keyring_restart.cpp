// Tokens from a sign-in survive a restart of the program in the real keyring
// of the test session (scripts/with-test-env), under an application identifier
// of this test's own; signing out removes them for the next start too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "auth/device_sign_in.h"
#include "fixtures/services/fake_server.h"
#include "fixtures/services/identity.h"
#include "state/app_state.h"
#include "state/token_store.h"
#include "support/temp_dir.h"
#include "util/runtime.h"

namespace tolvan::state {
namespace {

using util::json::Value;

TEST(KeyringRestart, TokensSurviveARestartAndSignOutRemovesThem) {
    test::FakeServer server;
    test::FakeIdentityService identity{server};
    test::TempDir dir;
    util::Runtime rt;

    BuildConfig config = BuildConfig::from_build();
    config.identity_base_url = server.base_url();
    config.app_identifier = "test.tolvan.network.restart-" + std::to_string(::getpid());
    auto start = [&] { return AppState::create(dir / "data", config, token_keychain_entry(config.app_identifier)); };

    {
        auto app = start();
        ASSERT_FALSE(app->tokens) << "the session's keyring already holds an item for this test";
        auto device = rt.block_on(auth::sign_in_device_start(*app, rt));
        ASSERT_TRUE(device.ok()) << device.error().full_text();
        Value record = Value::parse(util::json::write_compact(*device));
        record["interval"] = 0;
        auto done = rt.block_on(auth::poll_device_code(*app, rt, auth::device_start_from_json(record).value()));
        ASSERT_TRUE(done.ok()) << done.error().full_text();
    }
    const Tokens issued{identity.last_access_token(), identity.last_refresh_token(), 0};
    {
        auto app = start();  // a new start reads the keyring afresh
        ASSERT_TRUE(app->tokens);
        EXPECT_EQ(app->tokens->access_token, issued.access_token);
        EXPECT_EQ(app->tokens->refresh_token, issued.refresh_token);
        EXPECT_EQ(rt.block_on(current_identity(*app))->zuno_id, "zuno-1");
        auto out = rt.block_on(sign_out(*app, rt));
        ASSERT_TRUE(out.ok());
    }
    {
        auto app = start();
        EXPECT_FALSE(app->tokens);
    }
}

}  // namespace
}  // namespace tolvan::state
