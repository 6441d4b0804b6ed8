/*
 * Tests the sign-in callback server on 127.0.0.1. In most tests a client thread sends a GET, the
 * test takes it with next_request and answers with respond, then checks what the client received.
 * Requests left unanswered, or pending when the server closes, get a 500 with an empty body. After
 * close or interrupt, next_request returns empty. A child process with no descriptor allowance
 * checks the error text of a failed start.
 */
#include "auth/loopback_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

namespace tolvan::auth {
namespace {

// What the client received. status stays -1 when no reply arrived at all, such as when the
// connection was refused.
struct Answer {
    int status = -1;
    std::string content_type;
    std::string body;
    // Counts the Content-Type headers, so a test can check it was sent exactly once.
    std::size_t content_type_count = 0;
};

Answer get(int port, const std::string& target) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_url_encode(false);  // send the target exactly as written
    Answer a;
    // res is empty on a transport failure, which leaves the default Answer.
    if (auto res = client.Get(target.c_str())) {
        a.status = res->status;
        a.body = res->body;
        a.content_type = res->get_header_value("Content-Type");
        a.content_type_count = res->get_header_value_count("Content-Type");
    }
    return a;
}

TEST(LoopbackServer, DeliversTargetsAsReceivedAndAnswersOnce) {
    auto server = LoopbackServer::start();
    ASSERT_TRUE(server.ok()) << server.error().full_text();
    const int port = (*server)->port();
    ASSERT_GT(port, 0);

    // The GET runs on another thread because next_request blocks until a request arrives. %20, +
    // and %7E must reach the server undecoded.
    auto reply = std::async(std::launch::async, [port] { return get(port, "/callback?code=a%20b+c&state=%7E"); });
    auto request = (*server)->next_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target(), "/callback?code=a%20b+c&state=%7E");
    request->respond(callback_page("done"));
    request->respond(CallbackReply{404, "", ""});  // a second answer changes nothing
    const Answer a = reply.get();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
    // A single Content-Type header, even after the second respond call.
    EXPECT_EQ(a.content_type_count, 1u);
    EXPECT_EQ(a.body, callback_page("done").body);
}

TEST(LoopbackServer, NotFoundAndDroppedRequestsHaveEmptyBodies) {
    auto server = std::move(LoopbackServer::start().value());
    const int port = server->port();

    auto favicon = std::async(std::launch::async, [port] { return get(port, "/favicon.ico"); });
    {
        auto request = server->next_request();
        ASSERT_TRUE(request);
        request->respond(CallbackReply{404, "", ""});
    }
    const Answer f = favicon.get();
    EXPECT_EQ(f.status, 404);
    EXPECT_EQ(f.body, "");

    // A request that is taken but goes out of scope without respond is answered with 500 and an
    // empty body.
    auto dropped = std::async(std::launch::async, [port] { return get(port, "/callback?state=x"); });
    {
        auto request = server->next_request();
        ASSERT_TRUE(request);
    }  // left unanswered
    const Answer d = dropped.get();
    EXPECT_EQ(d.status, 500);
    EXPECT_EQ(d.body, "");
}

TEST(LoopbackServer, CloseAnswersWaitingRequestsAndRefusesConnections) {
    auto server = std::move(LoopbackServer::start().value());
    const int port = server->port();
    auto waiting = std::async(std::launch::async, [port] { return get(port, "/callback?code=1"); });
    // Let the request arrive, then close without taking it.
    auto taken = server->next_request();
    ASSERT_TRUE(taken);
    // This request is never taken; the sleep gives it time to reach the server before close.
    auto second = std::async(std::launch::async, [port] { return get(port, "/second"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server->close();
    EXPECT_EQ(waiting.get().status, 500);
    const int second_status = second.get().status;
    // The second request either got its 500 or never connected (-1); both are accepted.
    EXPECT_TRUE(second_status == 500 || second_status == -1) << second_status;
    EXPECT_EQ(get(port, "/callback").status, -1);  // nobody listens any more
    // After close, next_request returns empty at once.
    EXPECT_FALSE(server->next_request());
}

// In a child process that may open no descriptor at all, with errno holding
// a reason left by an earlier call: the start fails at the socket, and its
// text names that failure, not the earlier one.
void start_without_descriptors(int earlier_errno) {
    // getrlimit first keeps the hard limit as it is; only the soft limit drops to 0, so opening
    // the socket fails with EMFILE. Exit 2 marks a failed setup, 1 a wrong result and 0 a pass.
    rlimit none{0, 0};
    if (::getrlimit(RLIMIT_NOFILE, &none) != 0) std::_Exit(2);
    none.rlim_cur = 0;
    if (::setrlimit(RLIMIT_NOFILE, &none) != 0) std::_Exit(2);
    // errno is preset per case, so a message built from a stale errno would not match the expected
    // text.
    errno = earlier_errno;
    auto server = LoopbackServer::start();
    const std::string expected =
        std::string("could not start the sign-in callback server on 127.0.0.1: ") + std::strerror(EMFILE);
    if (server.ok()) {
        std::fprintf(stderr, "the server started\n");
        std::_Exit(1);
    }
    if (server.error().full_text() != expected) {
        std::fprintf(stderr, "reported: %s\n", server.error().full_text().c_str());
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(LoopbackServer, AFailedStartReportsTheFailingCallsError) {
    // The threadsafe style re-runs the test binary for each child instead of forking this threaded
    // process as it stands.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int earlier : {0, ENOENT, EADDRINUSE, EACCES}) {
        EXPECT_EXIT(start_without_descriptors(earlier), ::testing::ExitedWithCode(0), "") << "errno before: " << earlier;
    }
}

TEST(LoopbackServer, InterruptEndsTheWait) {
    auto server = std::move(LoopbackServer::start().value());
    // The waiter blocks in next_request, and interrupt from the test thread makes it return empty.
    auto waiter = std::async(std::launch::async, [&] { return server->next_request().has_value(); });
    server->interrupt();
    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(server->next_request());  // and every later one
}

}  // namespace
}  // namespace tolvan::auth
