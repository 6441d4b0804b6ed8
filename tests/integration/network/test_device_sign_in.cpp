// The device-code sign-in against the fake identity service, with the waits
// between polls on a manual clock.
#include "auth/device_sign_in.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/dispatcher.h"
#include "fixtures/services/fake_server.h"
#include "fixtures/services/identity.h"
#include "network_test_support.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/memory_app.h"

namespace tolvan::auth {
namespace {

using nlohmann::json;
using test::FakeIdentityService;
using test::FakeServer;
using test::TestApp;
using Value = util::json::Value;
using namespace std::chrono_literals;

// previous is a token set expiring 5000 s after the clock start, used to check that failures leave
// it untouched.
class DeviceSignIn : public ::testing::Test {
protected:
    FakeServer server;
    FakeIdentityService identity{server};
    const state::Tokens previous{"previous-access", "previous-refresh", TestApp::kStart + 5000};

    // Each request to the token endpoint is one poll.
    std::size_t polls() const { return server.requests_to("/api/oauth/token").size(); }

    // Starts from the three required keys; each override replaces or adds a key, and null marks an
    // optional key as absent.
    static Value start_with(json overrides) {
        Value start = {{"device_code", "dev-code-1"},
                       {"user_code", "WDJB-MJHT"},
                       {"verification_uri", "https://id.example.test/device"}};
        for (auto& [k, v] : overrides.items()) start[k] = v;
        return start;
    }
    // Starts the polling as a task, from the record as the page hands it
    // back; the future does not hold the test up if the task never ends.
    static std::future<Result<void>> finish(TestApp& t, Value start) {
        auto promise = std::make_shared<std::promise<Result<void>>>();
        auto future = promise->get_future();
        DeviceStart read = device_start_from_json(start).value();
        t.rt().spawn([&t, read, promise]() -> util::Task<void> {
            Result<void> reply = co_await poll_device_code(t.app(), t.rt(), read);
            promise->set_value(std::move(reply));
        });
        return future;
    }
    // Lets the clock run on by `wait` once the task sleeps, and waits for the
    // poll (if any) that follows.
    void step(TestApp& t, std::chrono::seconds wait) {
        ASSERT_TRUE(t.clock().wait_for_pending(1));
        t.clock().advance(wait);
    }
    void wait_for_polls(std::size_t n) { ASSERT_TRUE(server.wait_for_requests(n + 1 /*device start*/, 10s)); }
};

// The reply keeps a fixed key order and fills in the fake's verification_uri_complete, interval 5
// and expires_in 600; the start request is a form post with no Authorization header.
TEST_F(DeviceSignIn, StartRepliesTheSixKeysInOrder) {
    TestApp t(server.base_url());
    // The page's call, through the dispatcher and the shell's reply, written as the page gets it.
    platform::shell::MemoryApp shell;
    shell.add_window("main");
    // The no-op deleter stops the shell from deleting state that TestApp owns.
    shell.manage<state::AppState>(std::shared_ptr<state::AppState>(&t.app(), [](state::AppState*) {}));
    shell.set_command_handler(commands::command_handler(t.rt()));
    auto answer = shell.invoke_record("sign_in_device_start");
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto reply = answer.get();
    ASSERT_TRUE(reply.ok()) << reply.error().full_text();
    EXPECT_EQ(platform::shell::reply_text(true, *reply),
              R"({"ok":{"device_code":"dev-code-1","user_code":"WDJB-MJHT","verification_uri":"https://id.example.test/device",)"
              R"("verification_uri_complete":"https://id.example.test/device?user_code=WDJB-MJHT","interval":5,"expires_in":600}})");
    const auto req = server.requests_to("/api/oauth/device_authorization").at(0);
    EXPECT_EQ(req.body, "client_id=tolvan-meet&scope=openid+profile+email");
    EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.header("Authorization"), "");
}

TEST_F(DeviceSignIn, StartWithOnlyTheRequiredKeys) {
    // The unknown "extra" key is ignored, and the three missing optional keys come back as null.
    identity.set_device_authorization(
        json{{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", "v"}, {"extra", [] { return json::array(); }()}});
    TestApp t(server.base_url());
    auto reply = t.rt().block_on(sign_in_device_start(t.app(), t.rt()));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(util::json::write_compact(*reply),
              R"({"device_code":"d","user_code":"u","verification_uri":"v","verification_uri_complete":null,"interval":null,"expires_in":null})");
}

// A non-2xx status reports the status and its reason phrase, with 599 shown as unknown; a 200 that
// lacks user_code, has a negative interval, repeats a key or is not JSON fails decoding.
TEST_F(DeviceSignIn, StartFailures) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {400, R"({"error":"invalid_client"})", "device authorization failed: 400 Bad Request"},
        {503, "", "device authorization failed: 503 Service Unavailable"},
        {599, "", "device authorization failed: 599 <unknown status code>"},
        {200, R"({"device_code":"d","verification_uri":"v"})", "error decoding response body"},
        {200, R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":-1})", "error decoding response body"},
        {200, R"({"device_code":"d","user_code":"u","user_code":"w","verification_uri":"v"})", "error decoding response body"},
        {200, "not json", "error decoding response body"},
    };
    for (const auto& c : cases) {
        FakeServer s;
        s.post("/api/oauth/device_authorization", [&c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        TestApp t(s.base_url());
        auto reply = t.rt().block_on(sign_in_device_start(t.app(), t.rt()));
        ASSERT_FALSE(reply.ok()) << c.body;
        EXPECT_EQ(reply.error().message(), c.text);
    }
    // Without a listener the error text is not fixed, only non-empty.
    TestApp nobody(test::closed_port_url());
    auto reply = nobody.rt().block_on(sign_in_device_start(nobody.app(), nobody.rt()));
    ASSERT_FALSE(reply.ok());
    EXPECT_FALSE(reply.error().message().empty());
}

// With interval 7, nothing polls at 6 s and a poll comes at 7 s; two pending replies and then the
// tokens make 3 polls.
TEST_F(DeviceSignIn, PendingTwiceThenTokensWithTheSameInterval) {
    identity.script_device_polls({"authorization_pending", "authorization_pending"});
    identity.set_expires_in(900);
    TestApp t(server.base_url());
    // Drops earlier requests so that the counts start with the first poll.
    server.clear_requests();
    auto done = finish(t, start_with({{"interval", 7}}));
    for (std::size_t poll = 1; poll <= 3; ++poll) {
        step(t, 6s);
        EXPECT_EQ(polls(), poll - 1) << "no poll before the interval has passed";
        t.clock().advance(1s);
        ASSERT_TRUE(server.wait_for_requests(poll, 10s));
    }
    auto reply = done.get();
    ASSERT_TRUE(reply.ok()) << reply.error().full_text();
    EXPECT_EQ(polls(), 3u);
    EXPECT_EQ(server.requests_to("/api/oauth/token")[0].body,
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dev-code-1&client_id=tolvan-meet");
    // The expiry is 3 polls × 7 s = 21 s of clock time after the start, plus the 900 s lifetime.
    const state::Tokens expected{identity.last_access_token(), identity.last_refresh_token(), TestApp::kStart + 21 + 900};
    EXPECT_EQ(t.tokens(), expected);
    EXPECT_EQ(t.stored_tokens(), expected);
}

// Each slow_down adds 5 s to the interval, so the waits run 5, 10, 15 s, each checked one second
// early.
TEST_F(DeviceSignIn, SlowDownAddsFiveSecondsEachTime) {
    identity.script_device_polls({"slow_down", "slow_down"});
    TestApp t(server.base_url());
    server.clear_requests();
    auto done = finish(t, start_with({{"interval", 5}}));
    std::size_t poll = 0;
    for (int wait : {5, 10, 15}) {
        step(t, std::chrono::seconds(wait - 1));
        EXPECT_EQ(polls(), poll);
        t.clock().advance(1s);
        ASSERT_TRUE(server.wait_for_requests(++poll, 10s));
    }
    ASSERT_TRUE(done.get().ok());
    EXPECT_EQ(polls(), 3u);
}

// Null interval and lifetime default to 5 s and 600 s: 120 waits × 5 s = 600 s, and the 121st wait
// passes the deadline without polling.
TEST_F(DeviceSignIn, DefaultsGiveUpAfterSixHundredSeconds) {
    identity.script_device_polls(std::vector<std::string>(500, "authorization_pending"));
    TestApp t(server.base_url(), previous);
    server.clear_requests();
    auto done = finish(t, start_with({{"interval", nullptr}, {"expires_in", nullptr}, {"verification_uri_complete", nullptr}}));
    // Waits of 5 s: the 120th ends exactly at the deadline and still polls; the 121st is past it.
    for (std::size_t i = 1; i <= 120; ++i) {
        step(t, 5s);
        ASSERT_TRUE(server.wait_for_requests(i, 10s));
    }
    step(t, 5s);
    auto reply = done.get();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "the code expired; start again");
    EXPECT_EQ(polls(), 120u);
    EXPECT_EQ(t.tokens(), previous);
}

// A lifetime of 0 means the first wake-up is already past the deadline, so no poll is made.
TEST_F(DeviceSignIn, ExpiresInZeroMakesNoPoll) {
    TestApp t(server.base_url());
    server.clear_requests();
    auto done = finish(t, start_with({{"expires_in", 0}}));
    step(t, 5s);
    auto reply = done.get();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "the code expired; start again");
    EXPECT_EQ(polls(), 0u);
}

// With interval 0, three pending replies and then success make 4 polls with no clock movement.
TEST_F(DeviceSignIn, IntervalZeroPollsWithoutPause) {
    identity.script_device_polls({"authorization_pending", "authorization_pending", "authorization_pending"});
    TestApp t(server.base_url());
    server.clear_requests();
    auto reply = finish(t, start_with({{"interval", 0}})).get();  // the clock never moves
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(polls(), 4u);
}

// A refusal ends with its code as the message and changes neither stored nor in-memory tokens; a
// 400 body with no error code reports "token_error".
TEST_F(DeviceSignIn, RefusalEndsWithItsCodeAndKeepsThePreviousTokens) {
    for (const char* code : {"access_denied", "expired_token"}) {
        identity.script_device_polls({code});
        TestApp t(server.base_url(), previous);
        auto reply = finish(t, start_with({{"interval", 0}})).get();
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().message(), code);
        EXPECT_EQ(t.tokens(), previous);
        EXPECT_EQ(t.stored_tokens(), previous);
    }
    // A refusal that names no code.
    server.fail_next("/api/oauth/token", 400, "{}");
    TestApp t(server.base_url());
    auto reply = finish(t, start_with({{"interval", 0}})).get();
    EXPECT_EQ(reply.error().message(), "token_error");
}

// Maximum uint64 values must neither overflow nor poll; after 50 years of clock time the task is
// still asleep and unfinished.
TEST_F(DeviceSignIn, HugeNumbersNeitherWrapNorPoll) {
    TestApp t(server.base_url());
    server.clear_requests();
    // An interval past any clock: the task sleeps "forever" and holds no thread.
    auto done = finish(t, start_with({{"interval", std::numeric_limits<std::uint64_t>::max()},
                                       {"expires_in", std::numeric_limits<std::uint64_t>::max()}}));
    ASSERT_TRUE(t.clock().wait_for_pending(1));
    t.clock().advance(std::chrono::hours(24 * 365 * 50));
    EXPECT_EQ(polls(), 0u);
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    // A huge lifetime with a short interval polls as usual.
    FakeServer s2;
    FakeIdentityService id2{s2};
    TestApp t2(s2.base_url());
    auto reply = finish(t2, start_with({{"interval", 0}, {"expires_in", std::numeric_limits<std::uint64_t>::max()}})).get();
    EXPECT_TRUE(reply.ok());
}

// A full record survives writing and reading back; nulls and missing keys read as nullopt, and the
// unknown "x" is ignored.
TEST(DeviceStartRecord, ReadsWhatItWrites) {
    const DeviceStart full{"d", "u", "v", "vc", 3, 60};
    auto back = device_start_from_json(Value::parse(util::json::write_compact(device_start_to_record(full))));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, full);
    const DeviceStart bare{"d", "u", "v", std::nullopt, std::nullopt, std::nullopt};
    auto read = device_start_from_json(Value{{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", "v"},
                                             {"verification_uri_complete", nullptr}, {"interval", nullptr}, {"x", 1}});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, bare);
}

}  // namespace
}  // namespace tolvan::auth
