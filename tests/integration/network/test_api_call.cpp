// The wrapped call against the shared fake on 127.0.0.1: the guard, the two
// log lines, the reply's JSON and status errors, and the client's redirects.
#include "netlog/api_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/services/fake_server.h"
#include "netlog/network_log.h"
#include "network_test_support.h"
#include "support/temp_dir.h"

namespace tolvan::netlog {
namespace {

using test::FakeServer;
using test::read_file;
using test::TempDir;
using Record = util::json::Record;

// Each test gets a fresh temp directory, fake server and log; members initialize in declaration
// order, so dir must come before owned_log, and owned_log before the reference log that points
// into it.
class ApiCall : public ::testing::Test {
protected:
    TempDir dir;
    FakeServer server;
    // The log file lives under dir.path(), so reordering these members would build the log from a
    // directory that does not yet exist, and log would bind to an empty pointer.
    std::unique_ptr<NetLog> owned_log = test::make_net_log(dir.path());
    NetLog& log = *owned_log;

    // Reads the log back as parsed records; 1000 is only a cap far above the one or two lines each
    // call writes.
    std::vector<Record> lines() { return read_network_log(log.path, 1000); }

    // Registers the same canned reply for GET and POST on one path, so a test can switch method
    // without another route; status, body and type are captured by value because the handler runs
    // long after this call returns.
    void route(const std::string& path, int status, std::string body, std::string type = "application/json") {
        server.get(path, [status, body, type](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type.c_str());
        });
        server.post(path, [status, body, type](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type.c_str());
        });
    }
    // Builds a GET to the fake carrying a bearer; the other request fields keep their defaults,
    // which the passing tests below show reach the server.
    ApiRequest get(const std::string& path_and_query) {
        ApiRequest r;
        r.method = "GET";
        r.url = server.base_url() + path_and_query;
        r.bearer = "secret-bearer-token";
        return r;
    }
};

// Traces the answered path: one line is written before the send with a null status, and a second
// after the reply with status 200.
TEST_F(ApiCall, AnsweredRequestLeavesTwoLinesAndGivesTheJson) {
    route("/api/intelligence/calendar/upcoming", 200, R"({"events":[1,2]})");
    // The query string is part of the URL, yet the logged path stops before it.
    auto result = api_call(log, get("/api/intelligence/calendar/upcoming?days=1&limit=25"));
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ((*result)["events"].size(), 2u);
    // The bearer goes out as "Bearer " followed by the token.
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer secret-bearer-token");

    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0]["method"], "GET");
    EXPECT_EQ(l[0]["host"], "127.0.0.1");
    EXPECT_EQ(l[0]["path"], "/api/intelligence/calendar/upcoming");
    // The first line is written before any reply exists, hence the null status.
    EXPECT_TRUE(l[0]["status"].is_null());
    EXPECT_EQ(l[0]["blocked"], false);
    // A GET with no body and no declared type logs 0 bytes and an empty content type.
    EXPECT_EQ(l[1]["requestBytes"], 0);
    EXPECT_EQ(l[1]["contentType"], "");
    EXPECT_EQ(l[1]["carriesAudio"], false);
    EXPECT_EQ(l[1]["status"], 200);
    EXPECT_EQ(l[1]["blocked"], false);
}

// Only the declared size and declared type reach the log; the query, the body, the header values
// and the bearer must not.
TEST_F(ApiCall, LogHoldsNoQueryBodyOrHeaderValue) {
    route("/api/desktop/meetings", 201, R"({"id":"m1"})");
    ApiRequest r = get("/api/desktop/meetings?key=query-secret");
    r.method = "POST";
    r.body = R"({"transcript":"body-secret"})";
    // The log takes its size and type from these declared fields, not from the body or the
    // Content-Type header.
    r.declared_size = r.body.size();
    r.declared_content_type = "application/json";
    r.headers = {{"Content-Type", "application/json"}, {"X-Trace", "header-secret"}};
    r.allowed = true;
    ASSERT_TRUE(api_call(log, r).ok());
    const std::string text = read_file(log.path);
    // Searches the raw file text rather than parsed records, so a secret in any key or value is
    // caught; "key=" catches the query in any form.
    for (const char* secret : {"query-secret", "body-secret", "header-secret", "secret-bearer-token", "key="}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0]["requestBytes"], r.body.size());
    EXPECT_EQ(l[0]["contentType"], "application/json");
}

// A refused call writes the guard's line and then stops, so nothing reaches the fake.
TEST_F(ApiCall, RefusedRequestLeavesOneLineAndSendsNothing) {
    route("/api/desktop/transcribe", 200, "{}");
    ApiRequest r = get("/api/desktop/transcribe?lang=en");
    r.method = "POST";
    r.body = std::string(44, 'w');
    r.declared_size = 44;
    // The header says multipart but the declared type says audio; the log records the declared
    // type and marks carriesAudio true.
    r.declared_content_type = "audio/wav";
    r.headers = {{"Content-Type", "multipart/form-data; boundary=x"}};
    r.allowed = false;
    auto result = api_call(log, r);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ApiError::Kind::PrivacyGuard);
    // The error text quotes the full URL, query included.
    EXPECT_EQ(result.error().to_string(), "private mode: audio may not leave this computer (" + r.url + ")");
    EXPECT_TRUE(server.requests().empty());
    auto l = lines();
    // Only the guard line exists, since no reply ever came.
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["requestBytes"], 44);
    EXPECT_EQ(l[0]["contentType"], "audio/wav");
    EXPECT_EQ(l[0]["carriesAudio"], true);
    EXPECT_TRUE(l[0]["status"].is_null());
    EXPECT_EQ(l[0]["blocked"], true);
}

// A non-2xx reply fails as a Status error whose text is the status, a colon, and the body's
// "error" member written as JSON, or null when that member cannot be read.
TEST_F(ApiCall, StatusErrorsCarryTheErrorMember) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // Traced: 404 quotes a string member; 500 has an HTML body, so null; 400 writes an object
    // member compactly; 403 lacks the member; 409 is an array, not an object; 300 holds an
    // explicit null and shows that 3xx also counts as failure.
    const Case cases[] = {
        {404, R"({"error":"not found"})", R"(404: "not found")"},
        {500, "<html>oops</html>", "500: null"},
        {400, R"({"error":{"code":7,"why":"x"}})", R"(400: {"code":7,"why":"x"})"},
        {403, R"({"message":"no"})", "403: null"},
        {409, R"(["error"])", "409: null"},
        {300, R"({"error":null})", "300: null"},
    };
    for (const auto& c : cases) {
        // A new server per case keeps each "/x" route fresh; capturing c by reference is fine
        // because c outlives s within each pass of the loop.
        FakeServer s;
        s.get("/x", [&c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        ApiRequest r;
        r.url = s.base_url() + "/x";
        auto result = api_call(log, r);
        ASSERT_FALSE(result.ok()) << c.status;
        EXPECT_EQ(result.error().kind(), ApiError::Kind::Status);
        EXPECT_EQ(api_error_to_string(result.error()), c.text);
    }
}

// 299 is the top of the success range, and a 2xx body that is not JSON still succeeds.
TEST_F(ApiCall, SuccessRangeAndNonJsonBodies) {
    route("/edge", 299, "not json");
    auto edge = api_call(log, get("/edge"));
    ASSERT_TRUE(edge.ok());
    EXPECT_TRUE(edge->is_null());  // a 2xx body that is not JSON is null
    // An empty 204 body likewise yields null rather than an error.
    route("/empty", 204, "");
    auto empty = api_call(log, get("/empty"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->is_null());
}

// Without a connection there is no status, so only the guard's line is written.
TEST_F(ApiCall, TransportFailureLeavesOnlyTheGuardLine) {
    ApiRequest r;
    r.url = test::closed_port_url() + "/api/x";
    auto result = api_call(log, r);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ApiError::Kind::Http);
    // The source holds the client's own error behind the Http kind.
    EXPECT_TRUE(result.error().source().has_value());
    EXPECT_EQ(lines().size(), 1u);

    // An unparsable URL is logged without host and path and fails in the client.
    ApiRequest bad;
    // Two lines now: the refused-connection line from above and this one, whose host and path stay
    // empty because the URL would not parse.
    bad.url = "::not a url::";
    auto failed = api_call(log, bad);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), ApiError::Kind::Http);
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1]["host"], "");
    EXPECT_EQ(l[1]["path"], "");
}

// The fake sends the status and then cuts the body short, so the call fails as Http.
TEST_F(ApiCall, BodyThatBreaksOffIsATransportError) {
    route("/cut", 200, R"({"a":1})");
    server.break_off_next("/cut");
    auto result = api_call(log, get("/cut"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ApiError::Kind::Http);
    // The status had arrived, so its line is there.
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    // The reply line is written once the status arrives, even though the body never completes.
    EXPECT_EQ(l[1]["status"], 200);
}

// The client follows the 302 itself, so one line pair is written: the path is the requested
// "/old", while the status is the final 200.
TEST_F(ApiCall, RedirectIsFollowedAndLoggedOnceWithTheFinalStatus) {
    server.get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new?x=1", 302); });
    route("/new", 200, R"({"moved":true})");
    auto result = api_call(log, get("/old"));
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ((*result)["moved"], true);
    // Exactly one request reached the target, and on the same host it still carries the bearer.
    ASSERT_EQ(server.requests_to("/new").size(), 1u);
    EXPECT_EQ(server.requests_to("/new")[0].header("Authorization"), "Bearer secret-bearer-token");  // same host
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1]["status"], 200);
    EXPECT_EQ(l[1]["path"], "/old");
}

}  // namespace
}  // namespace tolvan::netlog
