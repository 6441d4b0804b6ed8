// The model repository and the meetings service of the shared fake behave
// like the real ones in what the transcription tests rely on.
#include <gtest/gtest.h>

#include "fixtures/services/meetings.h"
#include "fixtures/services/models.h"

namespace tolvan::test {
namespace {

TEST(FakeModelRepository, RedirectsToTheStorageHostUnderAnotherName) {
    FakeServer front, storage;
    FakeModelRepository repo(front, storage);
    repo.put("base.en", "model bytes");
    EXPECT_EQ(repo.base_url(), front.base_url() + "/ggml/resolve/main/");

    httplib::Client c("127.0.0.1", front.port());
    auto r = c.Get("/ggml/resolve/main/ggml-base.en.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    const std::string location = r->get_header_value("Location");
    EXPECT_EQ(location, "http://localhost:" + std::to_string(storage.port()) + "/blobs/ggml-base.en.bin");

    httplib::Client s("127.0.0.1", storage.port());
    auto body = s.Get("/blobs/ggml-base.en.bin");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 200);
    EXPECT_EQ(body->body, "model bytes");
    // One redirect plus one fetch from storage counts as a single body sent.
    EXPECT_EQ(repo.bodies_sent("base.en"), 1);
}

// A file never put gets 404 with a JSON error body; with redirects off the front serves the bytes
// itself, and the drip setting still delivers all 10,000 bytes.
TEST(FakeModelRepository, UnknownFilesAre404AndTheFrontCanServeDirectly) {
    FakeServer front, storage;
    FakeModelRepository repo(front, storage);
    httplib::Client c("127.0.0.1", front.port());
    auto missing = c.Get("/ggml/resolve/main/ggml-tiny.en.bin");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"Entry not found"})");

    repo.put("tiny.en", std::string(10'000, 'x'));
    repo.set_redirect(false);
    repo.set_drip(4, std::chrono::milliseconds(1));
    auto direct = c.Get("/ggml/resolve/main/ggml-tiny.en.bin");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 200);
    EXPECT_EQ(direct->body, std::string(10'000, 'x'));
    EXPECT_EQ(repo.bodies_sent("tiny.en"), 1);
    // No request reached storage, so the body did not come through a redirect.
    EXPECT_TRUE(storage.requests().empty());
}

TEST(FakeMeetingsService, ParsesTheTranscriptionFormAndAnswersAsSet) {
    FakeServer server;
    FakeMeetingsService meetings(server);
    httplib::Client c("127.0.0.1", server.port());
    // The file content holds a NUL, CR and LF, built with an explicit length of 7 so the NUL is
    // kept, to check that parts are recorded byte for byte.
    httplib::MultipartFormDataItems items = {
        {"file", std::string("RIFF\0\r\n", 7), "track.wav", "audio/wav"},
        {"language", "en", "", ""},
    };
    auto r = c.Post(FakeMeetingsService::kTranscribePath, httplib::Headers{{"Authorization", "Bearer t"}}, items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("\"segments\""), std::string::npos);

    const auto requests = meetings.transcription_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, "Bearer t");
    // rfind at position 0 tests for a prefix, since the boundary value varies.
    EXPECT_EQ(requests[0].content_type.rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_EQ(requests[0].parts.size(), 2u);
    EXPECT_EQ(requests[0].parts[0].name, "file");
    EXPECT_EQ(requests[0].parts[0].filename, "track.wav");
    EXPECT_EQ(requests[0].parts[0].content_type, "audio/wav");
    EXPECT_EQ(requests[0].parts[0].content, std::string("RIFF\0\r\n", 7));
    EXPECT_EQ(requests[0].parts[1].name, "language");
    EXPECT_EQ(requests[0].parts[1].content, "en");

    // After set_transcription_reply the next post, even one without an Authorization header, gets
    // exactly the set status and body.
    meetings.set_transcription_reply(502, "<html>bad gateway</html>", "text/html");
    auto bad = c.Post(FakeMeetingsService::kTranscribePath, items);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 502);
    EXPECT_EQ(bad->body, "<html>bad gateway</html>");
}

}  // namespace
}  // namespace tolvan::test
