// The wait for the browser's return on a real loopback server, with the 300 s
// deadline on a manual clock.
#include "auth/callback_wait.h"

#include <gtest/gtest.h>

#include <future>

#include "auth/callback.h"
#include "fixtures/services/identity.h"
#include "util/clock.h"

namespace tolvan::auth {
namespace {

using test::plain_get;
using test::PlainReply;

// The state every wait below expects; the tests replace it, drop it or append to it to make a
// mismatch.
const std::string kState = "Zm9yLXRoaXMtYXR0ZW1wdA";

// Each test has a real loopback server on the port it reports and a manual clock; value() assumes
// the server started.
class CallbackWait : public ::testing::Test {
protected:
    util::ManualClock clock;
    std::shared_ptr<LoopbackServer> server = std::move(LoopbackServer::start().value());
    std::string origin = "http://127.0.0.1:" + std::to_string(server->port());

    // Runs the blocking wait on its own thread; a std::async future blocks in its destructor until
    // the wait returns.
    std::future<Result<std::string>> wait() {
        return std::async(std::launch::async, [this] { return wait_for_callback(server, kState, clock); });
    }
    // Each visit runs on its own thread, so requests can be made while the wait blocks.
    std::future<PlainReply> visit(const std::string& target) {
        return std::async(std::launch::async, [this, target] { return plain_get(origin + target); });
    }
};

// The favicon request gets an empty 404 and the wait goes on; the callback's code comes back
// URL-decoded, "the+code" becoming "the code".
TEST_F(CallbackWait, CodeAfterAFaviconRequest) {
    auto result = wait();
    const PlainReply favicon = visit("/favicon.ico").get();
    EXPECT_EQ(favicon.status, 404);
    EXPECT_EQ(favicon.body, "");
    const PlainReply callback = visit("/callback?code=the+code&state=" + kState).get();
    EXPECT_EQ(callback.status, 200);
    EXPECT_EQ(callback.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(callback.body, callback_page(kSignedInMessage).body);
    auto code = result.get();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, "the code");
    EXPECT_EQ(plain_get(origin + "/callback").status, -1);  // closed
    EXPECT_EQ(clock.pending_timers(), 0u);                  // the deadline's timer is gone
}

// Both a wrong state and a missing state get the mismatch page and leave the wait running.
TEST_F(CallbackWait, ForgedErrorWithAWrongStateDoesNotEndIt) {
    auto result = wait();
    const PlainReply forged = visit("/callback?error=please+reinstall+from+evil.example&state=nope").get();
    EXPECT_EQ(forged.body, callback_page(kMismatchMessage).body);
    const PlainReply no_state = visit("/callback?error=access_denied").get();
    EXPECT_EQ(no_state.body, callback_page(kMismatchMessage).body);
    // A zero-length wait_for checks whether the wait is done without blocking.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(visit("/callback?code=c&state=" + kState).get().status, 200);
    EXPECT_EQ(*result.get(), "c");
}

// With the right state the error wins over the code that comes with it, and the attempt ends.
TEST_F(CallbackWait, ErrorWithTheRightStateEndsIt) {
    auto result = wait();
    const PlainReply page = visit("/callback?code=c&error=access_denied&state=" + kState).get();
    EXPECT_EQ(page.body, callback_page(kCancelledMessage).body);
    auto code = result.get();
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error().message(), "Zuno-ID: access_denied");
}

// 299 s plus 1 s reaches the 300 s deadline; the favicon request in between shows that requests do
// not move it.
TEST_F(CallbackWait, DeadlineOnTheClockClosesThePort) {
    auto result = wait();
    ASSERT_TRUE(clock.wait_for_pending(1));
    clock.advance(std::chrono::seconds(299));
    EXPECT_EQ(visit("/favicon.ico").get().status, 404);  // still waiting, and the deadline does not move
    clock.advance(std::chrono::seconds(1));
    auto code = result.get();
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error().message(), "sign-in timed out");
    EXPECT_EQ(plain_get(origin + "/callback?code=c&state=" + kState).status, -1);
}

// A state with an extra "x" counts as a mismatch yet is still answered with 200; at the deadline
// the error names the mismatch.
TEST_F(CallbackWait, OnlyMismatchesUntilTheDeadline) {
    auto result = wait();
    ASSERT_TRUE(clock.wait_for_pending(1));
    EXPECT_EQ(visit("/callback?code=c&state=" + kState + "x").get().status, 200);
    clock.advance(std::chrono::seconds(300));
    EXPECT_EQ(result.get().error().message(), "state mismatch");
}

}  // namespace
}  // namespace tolvan::auth
