// The token request against the fake identity service on 127.0.0.1.
#include "auth/token_request.h"

#include <gtest/gtest.h>

#include <limits>

#include "fixtures/services/fake_server.h"
#include "fixtures/services/identity.h"
#include "network_test_support.h"

namespace tolvan::auth {
namespace {

using nlohmann::json;
using test::FakeServer;

// A fixed clock passed as the now function keeps expires_at predictable: expires_in 1800 gives
// kNow + 1800.
constexpr std::int64_t kNow = 1'750'000'000;

class TokenRequest : public ::testing::Test {
protected:
    FakeServer server;
    std::unique_ptr<netlog::HttpClient> client = test::make_http_client();

    // The token endpoint answers `status` with `body` as it stands.
    void answer(int status, std::string body) {
        // status and body are captured by value because the handler runs after answer returns.
        server.post("/api/oauth/token", [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
    }
    // The default form is the single field grant_type=refresh_token.
    TokenReply request(const util::FormPairs& fields = {{"grant_type", "refresh_token"}}) {
        return token_request(*client, server.base_url(), fields, [] { return kNow; });
    }
};

TEST_F(TokenRequest, SendsTheFieldsInOrderAsAForm) {
    answer(200, R"({"access_token":"a","refresh_token":"r","expires_in":1800})");
    // Tests form encoding, with fields sent in the given order. A space becomes +; /, + and : are
    // percent-encoded; - . _ * are left as they are; ~ becomes %7E.
    auto reply = request({{"grant_type", "authorization_code"},
                          {"code", "c o/d+e"},
                          {"redirect_uri", "http://127.0.0.1:5/callback"},
                          {"client_id", "tolvan-meet"},
                          {"code_verifier", "v-._~*"}});
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply.tokens, (state::Tokens{"a", "r", kNow + 1800}));
    const auto req = server.requests_to("/api/oauth/token").at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
    // The token request sends no Authorization header.
    EXPECT_EQ(req.header("Authorization"), "");
    EXPECT_EQ(req.body,
              "grant_type=authorization_code&code=c+o%2Fd%2Be&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback"
              "&client_id=tolvan-meet&code_verifier=v-._%7E*");
}

// expires_in counts only as a JSON integer that fits in 64 signed bits; float, string, null,
// missing or too-large values give the 3600 default. A negative value is added as it is, and a sum
// past the int64 end is held at max. refresh_token is taken only when it is a string.
TEST_F(TokenRequest, LifetimeAndRefreshToken) {
    struct Case {
        std::string body;
        std::optional<std::string> refresh;
        std::int64_t expires_at;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {R"({"access_token":"a"})", std::nullopt, kNow + 3600},
        {R"({"access_token":"a","expires_in":1800.0,"refresh_token":7})", std::nullopt, kNow + 3600},
        {R"({"access_token":"a","expires_in":"1800"})", std::nullopt, kNow + 3600},
        {R"({"access_token":"a","expires_in":-5})", std::nullopt, kNow - 5},
        {R"({"access_token":"a","expires_in":null,"refresh_token":"r"})", "r", kNow + 3600},
        // Past 64 signed bits: not an integer that fits, so the default.
        {R"({"access_token":"a","expires_in":18446744073709551615})", std::nullopt, kNow + 3600},
        // Within them but past the clock's end: held there, never wrapped into the past.
        {R"({"access_token":"a","expires_in":9223372036854775807})", std::nullopt, max},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        // A fresh server per case lets the handler capture the case by reference, since the case
        // outlives the server within the loop body.
        FakeServer fresh;
        fresh.post("/api/oauth/token", [&c](const httplib::Request&, httplib::Response& res) {
            res.set_content(c.body, "application/json");
        });
        auto reply = token_request(*client, fresh.base_url(), {}, [] { return kNow; });
        ASSERT_TRUE(reply.ok()) << c.body;
        EXPECT_EQ(reply.tokens->refresh_token, c.refresh) << c.body;
        EXPECT_EQ(reply.tokens->expires_at, c.expires_at) << c.body;
    }
}

// On a non-2xx reply the error text is a string "error" field, otherwise "token_error". In these
// cases refused() is true for 400 and 401 only. A 200 without a string access_token, or with a
// non-object or non-JSON body, is NoAccessToken.
TEST_F(TokenRequest, RefusalsAndUnusableReplies) {
    struct Case {
        int status;
        std::string body;
        TokenError::Kind kind;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {400, R"({"error":"authorization_pending"})", TokenError::Kind::Status, "authorization_pending", true},
        {401, R"({"error":"invalid_client"})", TokenError::Kind::Status, "invalid_client", true},
        {400, R"({"error":{"code":1}})", TokenError::Kind::Status, "token_error", true},
        {400, "<html>bad</html>", TokenError::Kind::Status, "token_error", true},
        {503, R"({"error":"temporarily_unavailable"})", TokenError::Kind::Status, "temporarily_unavailable", false},
        {429, "", TokenError::Kind::Status, "token_error", false},
        {302, "", TokenError::Kind::Status, "token_error", false},
        {200, R"({"access_token":5})", TokenError::Kind::NoAccessToken, "no access_token", false},
        {200, "[]", TokenError::Kind::NoAccessToken, "no access_token", false},
        {200, "not json", TokenError::Kind::NoAccessToken, "no access_token", false},
    };
    for (const auto& c : cases) {
        FakeServer fresh;
        fresh.post("/api/oauth/token", [&c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        auto reply = token_request(*client, fresh.base_url(), {}, [] { return kNow; });
        ASSERT_FALSE(reply.ok()) << c.body;
        EXPECT_EQ(reply.error.kind, c.kind) << c.body;
        EXPECT_EQ(reply.error.text, c.text) << c.body;
        EXPECT_EQ(reply.error.refused(), c.refused) << c.status;
    }
}

TEST_F(TokenRequest, TransportFailures) {
    // Nobody listens.
    auto closed = token_request(*client, test::closed_port_url(), {}, [] { return kNow; });
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error.kind, TokenError::Kind::Transport);
    EXPECT_FALSE(closed.error.text.empty());
    EXPECT_FALSE(closed.error.refused());

    // A success whose body breaks off is no success.
    answer(200, R"({"access_token":"a"})");
    // The status and headers arrive but the body stops short; that must count as Transport, not as
    // a parsed partial body.
    server.break_off_next("/api/oauth/token");
    auto broken = request();
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error.kind, TokenError::Kind::Transport);
}

// saturating_add holds at the int64 ends instead of overflowing; max plus min gives -1, so mixed
// signs add normally.
TEST(SaturatingAdd, HoldsAtTheEnds) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(saturating_add(1, 2), 3);
    EXPECT_EQ(saturating_add(max, 1), max);
    EXPECT_EQ(saturating_add(min, -1), min);
    EXPECT_EQ(saturating_add(max, min), -1);
}

}  // namespace
}  // namespace tolvan::auth
