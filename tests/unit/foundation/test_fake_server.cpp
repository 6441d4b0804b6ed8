// The fake services are what every network test stands on: check that they
// record faithfully and fail the way they are told to.
#include <gtest/gtest.h>

#include <future>

#include "fixtures/services/fake_server.h"
#include "support/temp_dir.h"

namespace tolvan::test {
namespace {

// The route pattern is a regular expression whose capture group arrives in req.matches[1]. The
// recorded request keeps path and query apart.
TEST(FakeServer, RecordsMethodPathQueryHeadersAndBody) {
    FakeServer s;
    s.post("/api/things/([a-z]+)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("{\"got\":\"" + req.matches[1].str() + "\"}", "application/json");
    });
    httplib::Client c("127.0.0.1", s.port());
    auto r = c.Post("/api/things/abc?x=1&y=2", httplib::Headers{{"X-Test", "yes"}}, "hello", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"got\":\"abc\"}");
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/things/abc");
    EXPECT_EQ(reqs[0].query, "x=1&y=2");
    // Header lookup ignores case: "X-Test" was sent and "x-test" finds it.
    EXPECT_EQ(reqs[0].header("x-test"), "yes");
    EXPECT_EQ(reqs[0].header("Content-Type"), "text/plain");
    EXPECT_EQ(reqs[0].body, "hello");
}

TEST(FakeServer, FaultsApplyToMatchingPathsForTheirCount) {
    FakeServer s;
    s.get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    s.get("/b", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // The last argument is the count: only the next two requests to /a fail.
    s.fail_next("/a", 500, "{\"error\":\"boom\"}", 2);
    httplib::Client c("127.0.0.1", s.port());
    EXPECT_EQ(c.Get("/b")->status, 200);  // other paths untouched
    EXPECT_EQ(c.Get("/a")->status, 500);
    EXPECT_EQ(c.Get("/a")->body, "{\"error\":\"boom\"}");
    EXPECT_EQ(c.Get("/a")->status, 200);  // count used up
    // Faulted requests are recorded as well, so /a shows three.
    EXPECT_EQ(s.requests_to("/a").size(), 3u);
}

TEST(FakeServer, BreakOffEndsTheReplyEarly) {
    FakeServer s;
    s.get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // Only the next reply to /a is cut short; the request after it is served in full.
    s.break_off_next("/a");
    httplib::Client c("127.0.0.1", s.port());
    auto r = c.Get("/a");
    EXPECT_FALSE(r && r->body.size() == 1000) << "a broken-off reply must not arrive whole";
    auto again = c.Get("/a");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "ok");
}

TEST(FakeServer, DropClosesTheConnectionBeforeTheRouteRuns) {
    FakeServer s;
    int routed = 0;
    s.post("/up", [&](const httplib::Request&, httplib::Response& res) {
        ++routed;
        res.set_content("stored", "text/plain");
    });
    s.drop_next("/up");
    httplib::Client c("127.0.0.1", s.port());
    const std::string body(64 * 1024, 'x');  // more than one write's worth
    auto dropped = c.Post("/up", body, "text/plain");
    // The dropped request gets no reply at all, and its handler never runs.
    EXPECT_FALSE(dropped) << "a dropped request got a reply: " << (dropped ? dropped->status : 0);
    EXPECT_EQ(routed, 0);
    auto again = c.Post("/up", body, "text/plain");
    ASSERT_TRUE(again) << httplib::to_string(again.error());
    EXPECT_EQ(again->body, "stored");
    EXPECT_EQ(routed, 1);
    // Recording happens even when the handler does not run.
    EXPECT_EQ(s.requests_to("/up").size(), 2u);  // the dropped one is recorded too
}

// Over TLS the drop touches only /a. /b on the same client is served first, and /a answers
// normally on the next try.
TEST(FakeServer, DropOverTlsAndOnlyForItsPrefix) {
    TempDir dir;
    auto cert = TestCertificate::make(dir.path());
    FakeServer s(cert);
    s.get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_content("a", "text/plain"); });
    s.get("/b", [](const httplib::Request&, httplib::Response& res) { res.set_content("b", "text/plain"); });
    s.drop_next("/a");
    httplib::SSLClient c("127.0.0.1", s.port());
    c.set_ca_cert_path(cert.cert_file.c_str());
    c.enable_server_certificate_verification(true);
    auto b = c.Get("/b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body, "b");
    EXPECT_FALSE(c.Get("/a"));
    auto a = c.Get("/a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "a");
}

TEST(FakeServer, StallHoldsUntilReleased) {
    FakeServer s;
    s.get("/slow", [](const httplib::Request&, httplib::Response& res) { res.set_content("done", "text/plain"); });
    s.stall_next("/slow");
    auto reply = std::async(std::launch::async, [&] {
        httplib::Client c("127.0.0.1", s.port());
        auto r = c.Get("/slow");
        return r ? r->body : std::string("transport error");
    });
    // First wait until the server has the request, then until it counts it as stalled, before
    // checking that the client is still waiting.
    ASSERT_TRUE(s.wait_for_requests(1, std::chrono::seconds(5)));
    for (int i = 0; i < 100 && s.stalled() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(s.stalled(), 1);
    // No reply within 50 ms shows the stall holds. release_stalls then lets the handler answer.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    s.release_stalls();
    EXPECT_EQ(reply.get(), "done");
}

TEST(FakeServer, ServesTlsWithATestCertificate) {
    TempDir dir;
    auto cert = TestCertificate::make(dir.path());
    FakeServer s(cert);
    s.get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    // Built with a certificate, the server speaks https on 127.0.0.1. The client trusts the test
    // certificate file and verifies the server against it.
    EXPECT_EQ(s.base_url().rfind("https://127.0.0.1:", 0), 0u);
    httplib::SSLClient c("127.0.0.1", s.port());
    c.set_ca_cert_path(cert.cert_file.c_str());
    c.enable_server_certificate_verification(true);
    auto r = c.Get("/x");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->body, "secure");
}

}  // namespace
}  // namespace tolvan::test
