// The browser sign-in end to end: the authorize URL opened through the link
// opener, the fake identity service sending the browser back to the loopback
// callback, the code exchange and the stored tokens; and every way it fails,
// with the 300 s wait on a manual clock.
#include "auth/browser_sign_in.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <regex>
#include <thread>

#include "auth/callback.h"
#include "fixtures/services/fake_server.h"
#include "fixtures/services/identity.h"
#include "network_test_support.h"
#include "state/token_store.h"

namespace tolvan::auth {
namespace {

using nlohmann::json;
using test::ConsentingBrowser;
using test::FakeIdentityService;
using test::FakeServer;
using test::plain_get;
using test::TestApp;

// "http://127.0.0.1:<port>" of the loopback callback named in an authorize URL.
std::string callback_origin(const std::string& authorize) {
    // Pulls the callback port from the percent-encoded redirect_uri in an authorize URL; if the
    // pattern is absent it returns "", which turns later requests into ones that cannot connect.
    std::smatch m;
    static const std::regex port("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2Fcallback");
    if (!std::regex_search(authorize, m, port)) return "";
    return "http://127.0.0.1:" + m[1].str();
}

// The state is matched at the end of the URL, so this relies on state being the last parameter, as
// the shape check in the first test also requires.
std::string state_of(const std::string& authorize) {
    std::smatch m;
    static const std::regex state("&state=([A-Za-z0-9_-]+)$");
    return std::regex_search(authorize, m, state) ? m[1].str() : "";
}

// Both fakes share one server; ConsentingBrowser follows each opened URL and records what it saw;
// previous is a token set expiring 5000 s after the clock start, used to check that failures leave
// tokens untouched.
class BrowserSignIn : public ::testing::Test {
protected:
    FakeServer server;
    FakeIdentityService identity{server};
    ConsentingBrowser browser;
    const state::Tokens previous{"previous-access", "previous-refresh", TestApp::kStart + 5000};

    // The opener passes the URL to the fake browser and reports success, so sign_in's wait is
    // answered by that browser.
    LinkOpener opener() {
        return [this](const std::string& url) -> Result<void> {
            browser.open(url);
            return ok();
        };
    }
    // Starts sign_in as a task, so the test can drive the clock meanwhile.
    static std::future<Result<util::json::Record>> start(TestApp& t, LinkOpener open) {
        auto promise = std::make_shared<std::promise<Result<util::json::Record>>>();
        auto future = promise->get_future();
        t.rt().spawn([&t, open, promise]() -> util::Task<void> {
            Result<util::json::Record> reply = co_await sign_in(t.app(), t.rt(), open);
            promise->set_value(std::move(reply));
        });
        return future;
    }
};

// The fake browser asks for a favicon before the callback; the favicon gets a 404 and does not end
// the wait.
TEST_F(BrowserSignIn, WholeFlowWithAFaviconRequestFirst) {
    TestApp t(server.base_url());
    // block_on runs the whole flow, including the browser's visit, to completion.
    auto reply = t.rt().block_on(sign_in(t.app(), t.rt(), opener()));
    ASSERT_TRUE(reply.ok()) << reply.error().full_text();
    // A successful sign-in replies with a null JSON value.
    EXPECT_TRUE(reply->is_null());

    const auto visit = browser.finish();
    EXPECT_EQ(visit.favicon_status, 404);
    EXPECT_EQ(visit.callback_status, 200);
    EXPECT_EQ(visit.callback_body, callback_page(kSignedInMessage).body);

    ASSERT_EQ(browser.opened().size(), 1u);
    const std::string url = browser.opened()[0];
    // Parameters must come in this fixed order; 43 characters is the length of an unpadded
    // base64url SHA-256 value, and the state must be 22 characters.
    static const std::regex shape(
        "http://127\\.0\\.0\\.1:[0-9]+/oauth/authorize\\?response_type=code&client_id=tolvan-meet"
        "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A[0-9]+%2Fcallback&scope=openid\\+profile\\+email"
        "&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256&state=[A-Za-z0-9_-]{22}");
    EXPECT_TRUE(std::regex_match(url, shape)) << url;

    // The exchange names the same redirect URI; the fake checked the verifier
    // against the challenge.
    const auto exchange = server.requests_to("/api/oauth/token").at(0);
    const std::string redirect = "http%3A%2F%2F127.0.0.1%3A" + callback_origin(url).substr(17) + "%2Fcallback";
    // rfind(prefix, 0) == 0 is a starts-with test; the verifier that follows the prefix is checked
    // by the fake.
    EXPECT_EQ(exchange.body.rfind("grant_type=authorization_code&code=code-1&redirect_uri=" + redirect +
                                      "&client_id=tolvan-meet&code_verifier=",
                                  0),
              0u)
        << exchange.body;
    // The code exchange goes out with no Authorization header.
    EXPECT_EQ(exchange.header("Authorization"), "");

    const auto tokens = t.tokens();
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->access_token, identity.last_access_token());
    EXPECT_EQ(tokens->refresh_token, identity.last_refresh_token());
    // The fake grants a 3600 s lifetime, counted from the manual clock's start.
    EXPECT_EQ(tokens->expires_at, TestApp::kStart + 3600);
    // The tokens held in memory and those in the store agree.
    EXPECT_EQ(t.stored_tokens(), tokens);
    EXPECT_EQ(t.rt().block_on(state::current_identity(t.app()))->zuno_id, "zuno-1");

    // The loopback server is gone.
    EXPECT_EQ(plain_get(callback_origin(url) + "/callback").status, -1);
}

// A request carrying an error but the wrong state gets the mismatch page and must not end the
// wait; the real visit made afterwards still signs in.
TEST_F(BrowserSignIn, ForgedErrorWithTheWrongStateCannotEndTheAttempt) {
    TestApp t(server.base_url(), previous);
    test::PlainReply forged;
    // Joined after block_on; a std::thread destroyed while still joinable would call
    // std::terminate.
    std::thread forger;
    LinkOpener open = [&](const std::string& url) -> Result<void> {
        // A web page or local program that found the port gets there first.
        forger = std::thread([&, url] {
            // The forged request runs before browser.open on the same thread, so it always arrives
            // first.
            forged = plain_get(callback_origin(url) + "/callback?error=you+were+hacked&state=guess");
            browser.open(url);
        });
        return ok();
    };
    auto reply = t.rt().block_on(sign_in(t.app(), t.rt(), open));
    forger.join();
    ASSERT_TRUE(reply.ok()) << reply.error().full_text();
    EXPECT_EQ(forged.status, 200);
    EXPECT_EQ(forged.body, callback_page(kMismatchMessage).body);
    EXPECT_EQ(browser.finish().callback_status, 200);
    // New tokens prove the forged error did not end the attempt.
    EXPECT_EQ(t.tokens()->access_token, identity.last_access_token());
}

// The callback listener must keep its port to itself: a second socket that sets SO_REUSEPORT still
// fails to bind with EADDRINUSE.
TEST_F(BrowserSignIn, NoOtherSocketCanShareTheCallbackPort) {
    TestApp t(server.base_url());
    int setsockopt_result = -1;
    int bind_result = 0;
    int bind_errno = 0;
    std::thread intruder;
    LinkOpener open = [&](const std::string& url) -> Result<void> {
        intruder = std::thread([&, url] {
            // Another program of the same user asks to share the port, as the
            // kernel allows when both sockets set SO_REUSEPORT.
            const int port = std::stoi(callback_origin(url).substr(std::string("http://127.0.0.1:").size()));
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            // A result of 0 shows that the refusal comes at bind, not when the option is set.
            setsockopt_result = ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind_result = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
            // errno is read right after bind, before any other call can overwrite it.
            bind_errno = errno;
            if (bind_result == 0) ::listen(fd, 1);
            ::close(fd);
            // The real visit follows so that sign_in can finish and the test can join.
            browser.open(url);
        });
        return ok();
    };
    auto reply = t.rt().block_on(sign_in(t.app(), t.rt(), open));
    intruder.join();
    ASSERT_TRUE(reply.ok()) << reply.error().full_text();
    EXPECT_EQ(setsockopt_result, 0);
    EXPECT_EQ(bind_result, -1);
    EXPECT_EQ(bind_errno, EADDRINUSE);
    EXPECT_EQ(browser.finish().callback_status, 200);
}

// Targets near "/callback" — trailing slash, other case, root, a longer name — each with the right
// state appended, get an empty 404 and leave the wait running.
TEST_F(BrowserSignIn, OtherPathsGetAnEmpty404AndTheWaitGoesOn) {
    TestApp t(server.base_url());
    std::vector<test::PlainReply> others;
    std::thread visitor;
    LinkOpener open = [&](const std::string& url) -> Result<void> {
        visitor = std::thread([&, url] {
            const std::string origin = callback_origin(url);
            for (const char* path : {"/callback/", "/Callback", "/", "/callbackx?code=1&state=" }) {
                others.push_back(plain_get(origin + path + state_of(url)));
            }
            browser.open(url);
        });
        return ok();
    };
    auto reply = t.rt().block_on(sign_in(t.app(), t.rt(), open));
    visitor.join();
    ASSERT_TRUE(reply.ok()) << reply.error().full_text();
    for (const auto& r : others) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
    }
}

// A denial with the right state ends the attempt with the service's error, sends no code exchange,
// and keeps the previous tokens both in memory and in the store.
TEST_F(BrowserSignIn, DeniedWithTheRightStateEndsWithTheServiceError) {
    identity.set_consent(FakeIdentityService::Consent::Deny);
    TestApp t(server.base_url(), previous);
    auto reply = t.rt().block_on(sign_in(t.app(), t.rt(), opener()));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "Zuno-ID: access_denied");
    EXPECT_EQ(browser.finish().callback_body, callback_page(kCancelledMessage).body);
    EXPECT_EQ(t.tokens(), previous);
    EXPECT_EQ(t.stored_tokens(), previous);
    EXPECT_TRUE(server.requests_to("/api/oauth/token").empty());
}

// The right state with no code ends the attempt, and the visitor gets an empty 500; the browser is
// never opened here.
TEST_F(BrowserSignIn, RightStateWithoutCodeIsDroppedUnanswered) {
    TestApp t(server.base_url());
    test::PlainReply answer;
    std::thread visitor;
    LinkOpener open = [&](const std::string& url) -> Result<void> {
        visitor = std::thread([&, url] { answer = plain_get(callback_origin(url) + "/callback?state=" + state_of(url)); });
        return ok();
    };
    auto reply = t.rt().block_on(sign_in(t.app(), t.rt(), open));
    visitor.join();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "no code in redirect");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "");
}

// start() runs sign_in as a task so this thread can move the clock during the wait.
TEST_F(BrowserSignIn, DeadlineOnTheClockEndsTheWaitAndClosesThePort) {
    TestApp t(server.base_url(), previous);
    std::promise<std::string> opened;
    auto reply = start(t, [&](const std::string& url) -> Result<void> {
        opened.set_value(url);
        return ok();
    });
    // Blocks until the opener runs, which is the only place the URL appears.
    const std::string origin = callback_origin(opened.get_future().get());
    // Moving the clock before the deadline timer exists would not fire it, so the test first waits
    // for that timer.
    ASSERT_TRUE(t.clock().wait_for_pending(1));  // the wait's deadline
    // 299 s is one second short of the 300 s deadline, so the server must still answer.
    t.clock().advance(std::chrono::seconds(299));
    EXPECT_EQ(plain_get(origin + "/favicon.ico").status, 404);  // still serving
    t.clock().advance(std::chrono::seconds(1));
    auto result = reply.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "sign-in timed out");
    // After the timeout the port is closed, so a request cannot connect.
    EXPECT_EQ(plain_get(origin + "/callback").status, -1);
    EXPECT_EQ(t.tokens(), previous);
}

// The fake sends the browser back with the wrong state; only mismatches arrive, and once the 300 s
// pass the error reports the mismatch rather than a timeout.
TEST_F(BrowserSignIn, OnlyMismatchedCallbacksUntilTheDeadline) {
    identity.set_consent(FakeIdentityService::Consent::WrongState);
    TestApp t(server.base_url());
    auto reply = start(t, opener());
    ASSERT_TRUE(t.clock().wait_for_pending(1));
    EXPECT_EQ(browser.finish().callback_body, callback_page(kMismatchMessage).body);
    t.clock().advance(std::chrono::seconds(300));
    auto result = reply.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "state mismatch");
}

// An opener failure is returned unchanged, the callback server closes, and the tokens stay as they
// were.
TEST_F(BrowserSignIn, OpenerFailureClosesTheServer) {
    TestApp t(server.base_url(), previous);
    std::string origin;
    auto reply = t.rt().block_on(sign_in(t.app(), t.rt(), [&](const std::string& url) -> Result<void> {
        origin = callback_origin(url);
        return Error("no default browser");
    }));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "no default browser");
    EXPECT_EQ(plain_get(origin + "/callback").status, -1);
    EXPECT_EQ(t.tokens(), previous);
}

// Each scope builds a fresh TestApp; browser.finish() in the first one collects that visit before
// the second scope reuses the browser.
TEST_F(BrowserSignIn, ExchangeOrStoreFailureKeepsThePreviousTokens) {
    {
        TestApp t(server.base_url(), previous);
        // fail_next applies only to the next token request; its "error" member becomes the
        // message.
        server.fail_next("/api/oauth/token", 400, R"({"error":"invalid_grant"})");
        auto reply = t.rt().block_on(sign_in(t.app(), t.rt(), opener()));
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().message(), "invalid_grant");
        EXPECT_EQ(t.tokens(), previous);
        browser.finish();
    }
    {
        TestApp t(server.base_url(), previous);
        // When the store write fails, the tokens in memory are not replaced either.
        t.store().set_write_error("The keyring is locked");
        auto reply = t.rt().block_on(sign_in(t.app(), t.rt(), opener()));
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().message(), "The keyring is locked");
        EXPECT_EQ(t.tokens(), previous);
        EXPECT_EQ(t.stored_tokens(), previous);
    }
}

}  // namespace
}  // namespace tolvan::auth
