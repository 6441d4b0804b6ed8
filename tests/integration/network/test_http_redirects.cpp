// How the program's HTTP client follows redirects: at most ten, never from
// https down to http, the bearer token only to the origin it was given for,
// and the reply's headers handed over before its body.
#include "netlog/http_client.h"

#include <gtest/gtest.h>

#include "fixtures/services/fake_server.h"
#include "network_test_support.h"
#include "support/temp_dir.h"

namespace tolvan::netlog {
namespace {

using test::FakeServer;

// Registers one redirect handler for both GET and POST on `from`, so a test can send either method
// to it. `to` and `status` are captured by value because the handler runs after this call returns;
// the status defaults to 302.
void redirect(FakeServer& s, const std::string& from, std::string to, int status = 302) {
    auto h = [to, status](const httplib::Request&, httplib::Response& res) { res.set_redirect(to, status); };
    s.get(from, h);
    s.post(from, h);
}

// The target replies with the method it saw, a space and the raw body. A reply of "GET " therefore
// means the request arrived as a GET with an empty body, which the redirect tests compare against.
void echo(FakeServer& s, const std::string& path) {
    auto h = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + " " + req.body, "text/plain");
    };
    s.get(path, h);
    s.post(path, h);
}

// The bearer is always "bearer-secret". A Content-Type header is added only when a body is given,
// so a GET carries no headers of its own and tests can see whether that header was carried across
// a redirect.
HttpRequest with_bearer(std::string method, std::string url, std::string body = "") {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.body = std::move(body);
    r.bearer = "bearer-secret";
    if (!r.body.empty()) r.headers = {{"Content-Type", "application/json"}};
    return r;
}

// A relative Location is resolved against the current URL and keeps its query string. The origin
// does not change, so the target still receives the bearer.
TEST(HttpRedirects, FollowedOnTheSameOriginWithTheBearer) {
    FakeServer s;
    redirect(s, "/a", "/b?x=1");
    echo(s, "/b");
    auto client = test::make_http_client();
    auto r = client->send(with_bearer("GET", s.base_url() + "/a"));
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "GET ");
    // final_url is the last URL fetched after the redirects, not the one first requested.
    EXPECT_EQ(r->final_url, s.base_url() + "/b?x=1");
    EXPECT_EQ(s.requests_to("/b").at(0).header("Authorization"), "Bearer bearer-secret");
    EXPECT_EQ(s.requests_to("/b").at(0).query, "x=1");
}

TEST(HttpRedirects, BearerNeverGoesToAnotherHostOrPort) {
    FakeServer home;
    FakeServer elsewhere;
    echo(elsewhere, "/land");
    echo(home, "/back");
    // Another host name for this machine, then another port, then home again.
    redirect(home, "/start", "http://localhost:" + std::to_string(elsewhere.port()) + "/hop");
    redirect(elsewhere, "/hop", elsewhere.base_url() + "/land2");
    redirect(elsewhere, "/land2", home.base_url() + "/back");
    auto client = test::make_http_client();
    auto r = client->send(with_bearer("GET", home.base_url() + "/start"));
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->status, 200);
    // Every request reaching `elsewhere`, both /hop and /land2, must lack the header; streaming
    // the path into the failure names the request that carried it.
    for (const auto& req : elsewhere.requests()) EXPECT_EQ(req.header("Authorization"), "") << req.path;
    // Once it has left its origin, the token is not sent again, not even back home.
    EXPECT_EQ(home.requests_to("/back").at(0).header("Authorization"), "");
    // The first request did carry the token, so its absence later comes from the redirects and not
    // from the client never sending it.
    EXPECT_EQ(home.requests_to("/start").at(0).header("Authorization"), "Bearer bearer-secret");
}

TEST(HttpRedirects, HttpsToHttpIsRefused) {
    test::TempDir dir;
    // The same certificate serves the https server and is handed to the client as trusted, so the
    // https legs can connect.
    const auto cert = test::TestCertificate::make(dir.path());
    FakeServer secure(cert);
    FakeServer plain;
    echo(plain, "/plain");
    echo(secure, "/fine");
    redirect(secure, "/down", plain.base_url() + "/plain");
    redirect(secure, "/same", "/fine");
    auto client = test::make_http_client(cert.cert_file.string());
    auto refused = client->send(with_bearer("GET", secure.base_url() + "/down"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "redirect from https to http refused");
    // The plain server saw nothing, so the refusal happens before any request goes to the http
    // target.
    EXPECT_TRUE(plain.requests().empty());
    // https to https is followed.
    auto fine = client->send(with_bearer("GET", secure.base_url() + "/same"));
    ASSERT_TRUE(fine.ok()) << fine.error().full_text();
    EXPECT_EQ(fine->status, 200);
    // http up to https is followed too.
    redirect(plain, "/up", secure.base_url() + "/fine");
    auto up = client->send(with_bearer("GET", plain.base_url() + "/up"));
    ASSERT_TRUE(up.ok()) << up.error().full_text();
    EXPECT_EQ(up->status, 200);
}

TEST(HttpRedirects, AtMostTen) {
    FakeServer s;
    // /r/N redirects to /r/N-1, and /r/0 redirects to /done. Starting at /r/N therefore makes N+1
    // redirects: /r/9 gives ten and /r/10 gives eleven.
    s.get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        res.set_redirect(n == 0 ? "/done" : "/r/" + std::to_string(n - 1), 302);
    });
    echo(s, "/done");
    auto client = test::make_http_client();
    auto ten = client->send(with_bearer("GET", s.base_url() + "/r/9"));  // ten redirects
    ASSERT_TRUE(ten.ok()) << ten.error().full_text();
    EXPECT_EQ(ten->status, 200);
    // Empties the request log so the next count covers only the second call.
    s.clear_requests();
    auto eleven = client->send(with_bearer("GET", s.base_url() + "/r/10"));
    ASSERT_FALSE(eleven.ok());
    EXPECT_EQ(eleven.error().message(), "too many redirects (more than 10)");
    // The eleven requests are /r/10 down to /r/0, each answered with a redirect. The eleventh
    // redirect, to /done, is not followed.
    EXPECT_EQ(s.requests().size(), 11u);
}

// For 301, 302 and 303 the POST becomes a GET without its body or Content-Type. For 307 and 308
// the same method, body and Content-Type are sent again.
TEST(HttpRedirects, MethodAndBodyByStatus) {
    struct Case {
        int status;
        std::string expect;  // what the target saw
        std::string content_type;
    };
    const Case cases[] = {
        {301, "GET ", ""}, {302, "GET ", ""}, {303, "GET ", ""},
        {307, "POST {\"a\":1}", "application/json"}, {308, "POST {\"a\":1}", "application/json"},
    };
    for (const auto& c : cases) {
        // A fresh server and client for each case, so requests_to("/to").at(0) is that case's own
        // request.
        FakeServer s;
        redirect(s, "/from", "/to", c.status);
        echo(s, "/to");
        auto client = test::make_http_client();
        auto r = client->send(with_bearer("POST", s.base_url() + "/from", "{\"a\":1}"));
        ASSERT_TRUE(r.ok()) << c.status;
        EXPECT_EQ(r->body, c.expect) << c.status;
        EXPECT_EQ(s.requests_to("/to").at(0).header("Content-Type"), c.content_type) << c.status;
    }
}

// A 3xx reply without a Location header is not followed; it comes back as an ordinary reply with
// its own status.
TEST(HttpRedirects, RedirectWithoutLocationIsTheReply) {
    FakeServer s;
    s.get("/odd", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_content("{}", "application/json");
    });
    auto client = test::make_http_client();
    auto r = client->send(with_bearer("GET", s.base_url() + "/odd"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 302);
}

TEST(HttpRedirects, HeadersArriveBeforeTheBodyAndTheBodyCanBeLeft) {
    FakeServer s;
    redirect(s, "/a", "/b");
    s.get("/b", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(std::string(100000, 'x'), "text/plain");
    });
    auto client = test::make_http_client();
    std::vector<long> seen;
    HttpRequest r = with_bearer("GET", s.base_url() + "/a");
    // The callback gets the status of the final reply only. Returning false leaves the body
    // unread, so reply->body is empty although the server sent 100000 bytes.
    r.on_headers = [&](long status) {
        seen.push_back(status);
        return false;
    };
    auto reply = client->send(r);
    ASSERT_TRUE(reply.ok()) << reply.error().full_text();
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, "");
    EXPECT_EQ(seen, std::vector<long>{404});  // the redirect itself is not reported

    // When the body then breaks off, the call fails although the status came.
    s.get("/cut", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    // Makes the next /cut reply stop partway through its body; this time the callback returns true
    // so the body is read.
    s.break_off_next("/cut");
    seen.clear();
    r.url = s.base_url() + "/cut";
    r.on_headers = [&](long status) {
        seen.push_back(status);
        return true;
    };
    EXPECT_FALSE(client->send(r).ok());
    // The callback already saw 200 before the body failed.
    EXPECT_EQ(seen, std::vector<long>{200});
}

}  // namespace
}  // namespace tolvan::netlog
