// The shared HTTP client against a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "fixtures/services/fake_server.h"
#include "netlog/http_client.h"
#include "support/temp_dir.h"

namespace tolvan::netlog {
namespace {

using test::FakeServer;
using test::TempDir;

// Builds a client for the tests. The user agent is filled in only when the caller left it empty,
// so tests that set only TLS or timeout options still send the agent the first test checks. A
// failed create records a non-fatal failure with the error text and returns null, and each test
// then stops on ASSERT_TRUE(client).
std::unique_ptr<HttpClient> make_client(HttpClient::Options options = {}) {
    if (options.user_agent.empty()) options.user_agent = "TolvanMeet/0.1.1";
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client) << client.error().full_text();
    return client ? std::move(*client) : nullptr;
}

// Registers three routes. The first is a fixed text reply with a charset, and the second is a 404
// with a JSON body. The third echoes the request body back unchanged, so a test can compare the
// bytes sent with the bytes received.
void echo_routes(FakeServer& s) {
    s.get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("h\xc3\xa9llo", "text/plain; charset=utf-8");
    });
    s.get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"error":"nope"})", "application/json");
    });
    s.post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "application/octet-stream");
    });
}

TEST(HttpClient, GetSendsUserAgentAndAcceptAndReadsTheReply) {
    FakeServer s;
    echo_routes(s);
    auto client = make_client();
    ASSERT_TRUE(client);
    // The request fields are method, URL, extra headers, body and an optional bearer token, in
    // that order. With nullopt as the token, no Authorization header is expected, and the check
    // below sees it as empty.
    auto r = client->send({"GET", s.base_url() + "/hello?q=1", {}, "", std::nullopt});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "h\xc3\xa9llo");
    EXPECT_EQ(r->content_type, "text/plain; charset=utf-8");
    // final_url is the requested URL with its query, because this route answers directly.
    EXPECT_EQ(r->final_url, s.base_url() + "/hello?q=1");
    const auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].header("User-Agent"), "TolvanMeet/0.1.1");
    EXPECT_EQ(reqs[0].header("Accept"), "*/*");
    EXPECT_EQ(reqs[0].header("Authorization"), "");
}

TEST(HttpClient, BodyHeadersAndBearerAreSent) {
    FakeServer s;
    echo_routes(s);
    auto client = make_client();
    ASSERT_TRUE(client);
    // The two-argument constructor keeps the embedded NUL and gives 7 bytes, where the C-string
    // constructor would stop after 3. The body must therefore be sent and echoed by its length.
    const std::string body("bin\0ary", 7);
    auto r = client->send({"POST", s.base_url() + "/echo",
                           {{"Content-Type", "application/json"}, {"X-Extra", "1"}}, body,
                           std::string("tok.en")});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->body, body);
    const auto req = s.requests().at(0);
    EXPECT_EQ(req.body, body);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("X-Extra"), "1");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok.en");
    EXPECT_EQ(req.header("User-Agent"), "TolvanMeet/0.1.1");

    // An empty POST body still goes as a POST with length 0.
    auto empty = client->send({"POST", s.base_url() + "/echo", {}, "", std::nullopt});
    ASSERT_TRUE(empty);
    // requests() keeps each request in arrival order, so index 1 is this second POST.
    EXPECT_EQ(s.requests().at(1).header("Content-Length"), "0");
}

TEST(HttpClient, AnyStatusIsAReply) {
    FakeServer s;
    echo_routes(s);
    // Only the next /hello request fails with 503, and /missing has its own 404 route. Both
    // replies must come back as successful results that carry the status, because only transport
    // failures count as errors.
    s.fail_next("/hello", 503, R"({"error":"busy"})");
    auto client = make_client();
    ASSERT_TRUE(client);
    auto missing = client->send({"GET", s.base_url() + "/missing", {}, "", std::nullopt});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"nope"})");
    EXPECT_EQ(missing->content_type, "application/json");
    auto busy = client->send({"GET", s.base_url() + "/hello", {}, "", std::nullopt});
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
}

// Binds to port 0 on loopback so the kernel picks a free port, reads the chosen port back and
// closes the socket. Connections to that port are then refused, unless another process takes it in
// between.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // nothing listens there any more
    return ntohs(addr.sin_port);
}

TEST(HttpClient, TransportFailuresAreErrorsWithCurlsText) {
    auto client = make_client();
    ASSERT_TRUE(client);
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    auto r = client->send({"GET", url, {}, "", std::nullopt});
    ASSERT_FALSE(r);
    // The text must include the message the transport gives for a refused connection.
    EXPECT_NE(r.error().full_text().find("Couldn't connect to server"), std::string::npos)
        << r.error().full_text();

    // A file URL must fail without a reply, and the error must say the scheme is not supported.
    auto scheme = client->send({"GET", "file:///etc/passwd", {}, "", std::nullopt});
    ASSERT_FALSE(scheme);
    EXPECT_NE(scheme.error().full_text().find("not supported"), std::string::npos)
        << scheme.error().full_text();
}

TEST(HttpClient, ReplyCutOffIsAnError) {
    FakeServer s;
    echo_routes(s);
    // The server breaks off its next /hello reply. A reply cut short must be an error, not a short
    // body.
    s.break_off_next("/hello");
    auto client = make_client();
    ASSERT_TRUE(client);
    auto r = client->send({"GET", s.base_url() + "/hello", {}, "", std::nullopt});
    EXPECT_FALSE(r);
}

TEST(HttpClient, WholeRequestTimeOut) {
    FakeServer s;
    echo_routes(s);
    // The next /hello request is held with no reply, so only the client's whole-request timeout
    // can end it.
    s.stall_next("/hello");
    HttpClient::Options options;
    options.timeout_seconds = 1;  // a short setting; the product uses 600
    auto client = make_client(options);
    ASSERT_TRUE(client);
    auto r = client->send({"GET", s.base_url() + "/hello", {}, "", std::nullopt});
    // Releases the held handler before the asserts, so the release still happens when one of them
    // ends the test.
    s.release_stalls();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full_text().find("timed out"), std::string::npos) << r.error().full_text();
}

TEST(HttpClient, HeaderInjectionIsRefused) {
    FakeServer s;
    echo_routes(s);
    auto client = make_client();
    ASSERT_TRUE(client);
    const std::string base = s.base_url() + "/echo";
    // Three attempts follow: CR LF in a header value, a newline in a header name, and CR LF in the
    // bearer token. Each must fail, and the empty request list below shows that none reached the
    // server.
    EXPECT_FALSE(client->send({"POST", base, {{"X-A", "1\r\nX-B: 2"}}, "", std::nullopt}));
    EXPECT_FALSE(client->send({"POST", base, {{"X-A\nX-B", "2"}}, "", std::nullopt}));
    EXPECT_FALSE(client->send({"POST", base, {}, "", std::string("t\r\nX-B: 2")}));
    EXPECT_TRUE(s.requests().empty());
}

TEST(HttpClient, TlsIsVerifiedAndAnExtraCertificateIsTrustedBesideTheSystemOnes) {
    TempDir tmp;
    const auto cert_a = test::TestCertificate::make(tmp / "a");
    const auto cert_b = test::TestCertificate::make(tmp / "b");
    FakeServer a(cert_a);
    FakeServer b(cert_b);
    echo_routes(a);
    echo_routes(b);

    // Without the certificate the server is not trusted.
    auto plain = make_client();
    ASSERT_TRUE(plain);
    // A client without the extra file does not trust A's test certificate, so the handshake fails
    // before any request is logged.
    auto refused = plain->send({"GET", a.base_url() + "/hello", {}, "", std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(a.requests().empty());

    // B stands for the system's bundle, A for the extra certificate: both are trusted.
    HttpClient::Options options;
    options.extra_ca_file = cert_a.cert_file.string();
    options.system_ca_file = cert_b.cert_file.string();
    // Both servers succeed here, which shows that the extra file is trusted in addition to the
    // bundle, not instead of it.
    auto both = make_client(options);
    ASSERT_TRUE(both);
    auto ra = both->send({"GET", a.base_url() + "/hello", {}, "", std::nullopt});
    ASSERT_TRUE(ra) << ra.error().full_text();
    EXPECT_EQ(ra->status, 200);
    auto rb = both->send({"GET", b.base_url() + "/hello", {}, "", std::nullopt});
    ASSERT_TRUE(rb) << rb.error().full_text();
    EXPECT_EQ(rb->status, 200);

    // The extra certificate alone with the real system bundle: A is trusted.
    HttpClient::Options extra_only;
    extra_only.extra_ca_file = cert_a.cert_file.string();
    auto with_default = make_client(extra_only);
    ASSERT_TRUE(with_default);
    EXPECT_TRUE(with_default->send({"GET", a.base_url() + "/hello", {}, "", std::nullopt}));
    // B must fail here, because its certificate was trusted above only through system_ca_file.
    EXPECT_FALSE(with_default->send({"GET", b.base_url() + "/hello", {}, "", std::nullopt}));
}

TEST(HttpClient, MissingExtraCertificateFailsTheBuild) {
    TempDir tmp;
    HttpClient::Options options;
    options.user_agent = "x";
    options.extra_ca_file = (tmp / "none.pem").string();
    // Calls create directly, because make_client would record this expected failure as a test
    // failure.
    auto client = HttpClient::create(options);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().full_text(),
              "cannot read the extra trusted certificate: No such file or directory");
}

}  // namespace
}  // namespace tolvan::netlog
