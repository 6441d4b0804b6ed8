// The tokens in AppState against the fake identity service: the refresh 60 s
// before expiry, what a failed refresh does to the session, storing, the
// identity and signing out.
#include "state/token_store.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixtures/services/fake_server.h"
#include "fixtures/services/identity.h"
#include "network_test_support.h"

namespace tolvan::state {
namespace {

using nlohmann::json;
using test::FakeIdentityService;
using test::FakeServer;
using test::TestApp;

// The fake identity service accepts "refresh-0", which is the default refresh token in
// expiring_in.
class TokenStore : public ::testing::Test {
protected:
    FakeServer server;
    FakeIdentityService identity{server};

    TokenStore() { identity.accept_refresh_token("refresh-0"); }

    // Tokens that expire `left` seconds after the test app's start.
    static Tokens expiring_in(std::int64_t left, std::optional<std::string> refresh = "refresh-0") {
        // The access token carries zunoId "zuno-old", so an identity read from the stored token
        // can be recognised. kStart + left sets expiry relative to the test app's clock start.
        return Tokens{test::make_access_token(json{{"zunoId", "zuno-old"}}), std::move(refresh), TestApp::kStart + left};
    }
    // block_on runs the asynchronous valid_access_token to completion on the test app's runtime.
    static Result<std::string> token(TestApp& t) { return t.rt().block_on(valid_access_token(t.app(), t.rt())); }
    // Refreshes are counted as requests to the token endpoint.
    std::size_t refreshes() const { return server.requests_to("/api/oauth/token").size(); }
};

TEST_F(TokenStore, NotSignedIn) {
    TestApp t(server.base_url());
    auto result = token(t);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "not signed in");
}

// With 61 seconds left no refresh is made; the next test shows that 60 seconds left triggers one.
TEST_F(TokenStore, SixtyOneSecondsLeftUsesTheStoredToken) {
    TestApp t(server.base_url(), expiring_in(61));
    auto result = token(t);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, expiring_in(61).access_token);
    EXPECT_EQ(refreshes(), 0u);
}

TEST_F(TokenStore, SixtySecondsLeftRefreshesFirstToTheKeyringThenMemory) {
    identity.set_issue_refresh_token(false);
    identity.set_expires_in(1800);
    TestApp t(server.base_url(), expiring_in(60));
    auto result = token(t);
    ASSERT_TRUE(result.ok()) << result.error().full_text();
    EXPECT_EQ(*result, identity.last_access_token());
    ASSERT_EQ(refreshes(), 1u);
    // The refresh form sends grant_type, refresh_token and client_id in that order.
    EXPECT_EQ(server.requests_to("/api/oauth/token")[0].body,
              "grant_type=refresh_token&refresh_token=refresh-0&client_id=tolvan-meet");
    // No refresh token came back: the one sent is kept, in memory and in the keyring.
    const Tokens expected{identity.last_access_token(), "refresh-0", TestApp::kStart + 1800};
    EXPECT_EQ(t.tokens(), expected);
    EXPECT_EQ(t.stored_tokens(), expected);
    // And the new token is now good without another request.
    EXPECT_EQ(*token(t), identity.last_access_token());
    EXPECT_EQ(refreshes(), 1u);
}

// An expired token without a refresh token fails with no request, and the tokens stay both in
// memory and in the keyring.
TEST_F(TokenStore, ExpiredWithoutRefreshTokenKeepsTheTokens) {
    TestApp t(server.base_url(), expiring_in(-10, std::nullopt));
    auto result = token(t);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "session expired; sign in again");
    EXPECT_TRUE(t.tokens());
    EXPECT_TRUE(t.stored_tokens());
    EXPECT_EQ(refreshes(), 0u);
    // The identity is still read from the stored token.
    EXPECT_EQ(t.rt().block_on(current_identity(t.app()))->zuno_id, "zuno-old");
}

// A 400 or 401 refusal clears the tokens from memory and keyring, and the error names the
// service's code. Later calls report "not signed in".
TEST_F(TokenStore, RefusedRefreshSignsOut) {
    for (int status : {400, 401}) {
        // A new TestApp for each status, so each iteration starts signed in.
        TestApp t(server.base_url(), expiring_in(0));
        server.fail_next("/api/oauth/token", status, R"({"error":"invalid_grant"})");
        auto result = token(t);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), "session expired (invalid_grant); sign in again");
        EXPECT_FALSE(t.tokens());
        EXPECT_FALSE(t.stored_tokens());
        EXPECT_EQ(token(t).error().message(), "not signed in");
    }
}

// Transport failures and these other statuses fail the call but leave the tokens unchanged in both
// places. The text is the service's error string or "token_error"; for a closed port it is the
// client's own message, without "session expired".
TEST_F(TokenStore, RefreshThatCannotBeAnsweredKeepsTheSession) {
    struct Case {
        int status;  // 0: nobody listens
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {0, "", ""},  // the client's own text
        {503, R"({"error":"temporarily_unavailable"})", "temporarily_unavailable"},
        {500, "<html>", "token_error"},
        {408, "", "token_error"},
        {429, R"({"error":"slow_down"})", "slow_down"},
    };
    for (const auto& c : cases) {
        // Status 0 points the app at a port where nothing listens instead of at the server.
        const std::string base = c.status == 0 ? test::closed_port_url() : server.base_url();
        TestApp t(base, expiring_in(30));
        if (c.status != 0) server.fail_next("/api/oauth/token", c.status, c.body);
        auto result = token(t);
        ASSERT_FALSE(result.ok());
        if (c.status == 0) {
            EXPECT_FALSE(result.error().message().empty());
            EXPECT_EQ(result.error().message().find("session expired"), std::string::npos);
        } else {
            EXPECT_EQ(result.error().message(), c.text) << c.status;
        }
        EXPECT_EQ(t.tokens(), expiring_in(30)) << c.status;
        EXPECT_EQ(t.stored_tokens(), expiring_in(30)) << c.status;
    }
}

// When the keyring write fails, the call returns the store's error. The new token is kept in
// memory, while the keyring still holds the old tokens.
TEST_F(TokenStore, RefreshedTokensThatCannotBeWrittenStayInMemory) {
    TestApp t(server.base_url(), expiring_in(5));
    t.store().set_write_error("keyring is locked");
    auto result = token(t);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "keyring is locked");
    ASSERT_TRUE(t.tokens());
    EXPECT_EQ(t.tokens()->access_token, identity.last_access_token());
    EXPECT_EQ(t.stored_tokens(), expiring_in(5));
    // The next caller finds the new token good.
    t.store().clear_failures();
    // The memory copy is used without a second refresh, so the refresh count stays at one.
    EXPECT_EQ(*token(t), identity.last_access_token());
    EXPECT_EQ(refreshes(), 1u);
}

TEST_F(TokenStore, CallersDuringARefreshWaitAndShareIt) {
    TestApp t(server.base_url(), expiring_in(10));
    // Holds back the token reply so the first caller stays inside its refresh.
    server.stall_next("/api/oauth/token");
    auto first = std::async(std::launch::async, [&] { return token(t); });
    // Waits until the refresh has reached the server, so the first caller already holds the lock
    // when the second starts.
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
    auto second = std::async(std::launch::async, [&] { return token(t); });
    // The second caller queues for the lock while the refresh holds it.
    for (int i = 0; i < 500 && t.app().tokens_lock.waiting() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(t.app().tokens_lock.waiting(), 1u);
    server.release_stalls();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.ok() && b.ok());
    // Both callers get the same token from a single refresh; the second reuses the first's result.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(refreshes(), 1u);
}

TEST_F(TokenStore, StoreTokensWritesTheKeyringThenMemory) {
    TestApp t(server.base_url(), expiring_in(100));
    const Tokens fresh{"new-access", std::nullopt, 42};
    // The keyring item is compact JSON, with null for a missing refresh token; memory takes the
    // new tokens only after the write succeeds.
    ASSERT_TRUE(t.rt().block_on(store_tokens(t.app(), t.rt(), fresh)).ok());
    EXPECT_EQ(t.tokens(), fresh);
    EXPECT_EQ(*t.store().item(), R"({"access_token":"new-access","refresh_token":null,"expires_at":42})");

    t.store().set_write_error("no keyring");
    auto failed = t.rt().block_on(store_tokens(t.app(), t.rt(), Tokens{"other", "r", 1}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "no keyring");
    // A failed write leaves memory holding the previous tokens.
    EXPECT_EQ(t.tokens(), fresh);
}

// Without tokens there is no identity. sub, name and orgSlug fill Identity, and zuno_id stays
// empty when absent. A numeric zunoId makes the whole identity empty rather than being skipped.
TEST_F(TokenStore, CurrentIdentity) {
    TestApp none(server.base_url());
    EXPECT_FALSE(none.rt().block_on(current_identity(none.app())));

    TestApp t(server.base_url(),
              Tokens{test::make_access_token(json{{"sub", "s-1"}, {"name", "Bo"}, {"orgSlug", "acme"}}), "r", 0});
    auto who = t.rt().block_on(current_identity(t.app()));
    ASSERT_TRUE(who);
    EXPECT_EQ(*who, (Identity{"s-1", std::nullopt, "Bo", "acme"}));

    TestApp numeric(server.base_url(), Tokens{test::make_access_token(json{{"zunoId", 5}}), "r", 0});
    EXPECT_FALSE(numeric.rt().block_on(current_identity(numeric.app())));
}

// sign_out replies null and clears memory and keyring. It still succeeds when repeated with no
// item, and when the store is set to fail removal.
TEST_F(TokenStore, SignOutClearsBothAndRepliesNullWithoutAnItem) {
    TestApp t(server.base_url(), expiring_in(1000));
    auto reply = t.rt().block_on(sign_out(t.app(), t.rt()));
    ASSERT_TRUE(reply.ok());
    EXPECT_TRUE(reply->is_null());
    EXPECT_FALSE(t.tokens());
    EXPECT_FALSE(t.store().item());

    auto again = t.rt().block_on(sign_out(t.app(), t.rt()));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->is_null());
    t.store().set_remove_error("keyring gone");
    EXPECT_TRUE(t.rt().block_on(sign_out(t.app(), t.rt())).ok());
    EXPECT_TRUE(server.requests().empty());  // nothing is sent to the identity service
}

}  // namespace
}  // namespace tolvan::state
