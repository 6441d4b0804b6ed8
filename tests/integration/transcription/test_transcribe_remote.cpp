// The transcription request against the fake meetings service on 127.0.0.1:
// the form as the service's parser reads it, the guard and the log lines, and
// what each kind of reply becomes.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/services/meetings.h"
#include "netlog/network_log.h"
#include "platform/secrets/memory_store.h"
#include "state/app_state.h"
#include "support/temp_dir.h"
#include "support/wav_fixture.h"
#include "transcribe/remote.h"

namespace tolvan::transcribe {
namespace {

using nlohmann::ordered_json;

class TranscribeRemote : public ::testing::Test {
protected:
    void SetUp() override {
        // The build's own settings are copied and only the meetings address is replaced, so every
        // request goes to the fake service; secrets are held in a MemoryStore.
        state::BuildConfig config = state::BuildConfig::from_build();
        config.meetings_base_url = meetings_.base_url();
        state_ = state::AppState::create(dir_.path() / "data", config,
                                         std::make_unique<platform::secrets::MemoryStore>());
        // A short recording with every byte value in it, CR LF and a hyphen
        // pair among them.
        std::vector<int16_t> samples;
        // The product is taken in 32-bit unsigned arithmetic and wraps; its top 16 bits become the
        // sample. For i = 1 that is 2654435761 >> 16 = 40503, which as int16_t is -25033.
        for (int i = 0; i < 4000; ++i) samples.push_back(static_cast<int16_t>((i * 2654435761u) >> 16));
        // PCM16 WAV samples are stored little-endian, so this sample puts the bytes 0D 0A (CR LF)
        // into the recording, as a multipart parser might split on them.
        samples.push_back(0x0a0d);
        // The bytes 2D 2D are "--", the start of a multipart delimiter line.
        samples.push_back(0x2d2d);
        // The bytes are kept so that tests can compare what arrives with them, byte for byte.
        wav_bytes_ = test::wav_bytes(test::pcm16(samples));
        test::write_file(wav_path(), wav_bytes_);
    }

    std::filesystem::path wav_path() const { return dir_.path() / "mic.wav"; }
    std::string url() const { return meetings_.base_url() + "/api/desktop/transcribe"; }
    std::vector<ordered_json> log() const { return netlog::read_network_log(state_->net_log.path, 200); }
    // `allowed` is the permission for audio to leave the computer. "access-1" is the token the
    // service later sees as "Bearer access-1".
    netlog::ApiResult<std::vector<Raw>> transcribe(bool allowed, const std::string& language = "en") {
        return transcribe_remote(state_->net_log, state_->config.meetings_base_url, "access-1", wav_path(),
                                 language, allowed);
    }

    // Members are built in declaration order: server_ must come before meetings_, which is built
    // on it. state_ is made in SetUp, once the fake's address exists.
    test::TempDir dir_;
    test::FakeServer server_;
    test::FakeMeetingsService meetings_{server_};
    std::unique_ptr<state::AppState> state_;
    std::string wav_bytes_;
};

TEST_F(TranscribeRemote, SendsTheRecordingAndLanguageAsAFormAndReadsTheSegments) {
    auto r = transcribe(true, "de");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // These are the segments the fake service sends by default, with times in seconds.
    EXPECT_EQ(*r, (std::vector<Raw>{{0.0, 1.5, " Hello there."}, {1.5, 3.0, "Second line."}}));

    const auto requests = meetings_.transcription_requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests[0];
    EXPECT_EQ(req.authorization, "Bearer access-1");
    std::smatch m;
    // The boundary must be four groups of 16 hex digits joined by hyphens; m[1] captures it so
    // that the body can be rebuilt.
    const std::regex type("multipart/form-data; boundary=([0-9a-f]{16}(-[0-9a-f]{16}){3})");
    ASSERT_TRUE(std::regex_match(req.content_type, m, type)) << req.content_type;
    // The length on the wire is that of the exact body for this boundary.
    ASSERT_TRUE(req.content_length.has_value());
    EXPECT_EQ(*req.content_length, transcription_body(m[1].str(), wav_bytes_, "de").size());
    ASSERT_EQ(req.parts.size(), 2u);
    EXPECT_EQ(req.parts[0].name, "file");
    EXPECT_EQ(req.parts[0].filename, "track.wav");
    EXPECT_EQ(req.parts[0].content_type, "audio/wav");
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing the whole binary
    // recording.
    EXPECT_TRUE(req.parts[0].content == wav_bytes_) << "the recording's bytes must arrive unchanged";
    EXPECT_EQ(req.parts[1].name, "language");
    EXPECT_EQ(req.parts[1].filename, "");
    EXPECT_EQ(req.parts[1].content_type, "");
    EXPECT_EQ(req.parts[1].content, "de");

    // The guard's line declares the recording; the reply's line its status.
    const auto lines = log();
    // Exactly two lines: the guard's, written before sending, and one for the reply.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["method"], "POST");
    EXPECT_EQ(lines[0]["host"], "127.0.0.1");
    EXPECT_EQ(lines[0]["path"], "/api/desktop/transcribe");
    // The guard logs the recording's size, not the size of the form that wraps it.
    EXPECT_EQ(lines[0]["requestBytes"], wav_bytes_.size());
    EXPECT_EQ(lines[0]["contentType"], "audio/wav");
    EXPECT_EQ(lines[0]["carriesAudio"], true);
    EXPECT_TRUE(lines[0]["status"].is_null());
    EXPECT_EQ(lines[0]["blocked"], false);
    // The reply's line carries no request bytes, no content type and no audio.
    EXPECT_EQ(lines[1]["requestBytes"], 0);
    EXPECT_EQ(lines[1]["contentType"], "");
    EXPECT_EQ(lines[1]["carriesAudio"], false);
    EXPECT_EQ(lines[1]["status"], 200);
    EXPECT_EQ(lines[1]["blocked"], false);
}

// When not allowed, the error is of kind PrivacyGuard and names the full URL. No request reaches
// the server, yet the guard still writes its line, marked blocked.
TEST_F(TranscribeRemote, PrivateModeRefusesBeforeAnythingIsSent) {
    auto r = transcribe(false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), netlog::ApiError::Kind::PrivacyGuard);
    EXPECT_EQ(r.error().to_string(), "private mode: audio may not leave this computer (" + url() + ")");
    EXPECT_TRUE(server_.requests().empty());
    const auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["requestBytes"], wav_bytes_.size());
    EXPECT_EQ(lines[0]["contentType"], "audio/wav");
    EXPECT_EQ(lines[0]["carriesAudio"], true);
    EXPECT_TRUE(lines[0]["status"].is_null());
    EXPECT_EQ(lines[0]["blocked"], true);
}

// Each 200 or 204 body here is one the client reads as no segments. Errors are the status followed
// by the body's "error" value as JSON, or null when there is none: the HTML 502 gives "502: null".
TEST_F(TranscribeRemote, RepliesOfAnotherShapeGiveNoSegmentsAndErrorsTheirStatus) {
    struct Case {
        int status;
        const char* body;
        const char* type;
        const char* error;  // nullptr: success with no segments
    };
    const Case cases[] = {
        {200, R"({"segments":[{"start":0,"end":1,"text":"x"}]})", "application/json", nullptr},
        {200, R"({"data":{"segments":[{"start":0,"end":1,"text":"x"},{"start":1,"end":2}]}})", "application/json",
         nullptr},
        {200, "<html>ok</html>", "text/html", nullptr},
        {204, "", "application/json", nullptr},
        {502, "<html>Bad gateway</html>", "text/html", "502: null"},
        {422, R"({"error":"unsupported audio"})", "application/json", "422: \"unsupported audio\""},
        {401, R"({"error":{"code":"expired"}})", "application/json", "401: {\"code\":\"expired\"}"},
    };
    // The reply is set before each call, so every case makes its own request on the same fixture.
    for (const auto& c : cases) {
        meetings_.set_transcription_reply(c.status, c.body, c.type);
        auto r = transcribe(true);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().to_string();
            EXPECT_TRUE(r->empty()) << c.body;
        } else {
            ASSERT_FALSE(r.ok()) << c.body;
            EXPECT_EQ(r.error().kind(), netlog::ApiError::Kind::Status);
            EXPECT_EQ(r.error().to_string(), c.error);
        }
    }
}

// A recording that fails to open or to read becomes a Status error with status 0 and the system's
// message. This happens before the guard, so the log stays empty.
TEST_F(TranscribeRemote, AnUnreadableRecordingIsStatusZeroAndNothingIsLoggedOrSent) {
    // One that cannot be opened, and one that opens but cannot be read.
    struct Case {
        std::filesystem::path path;
        const char* text;
    };
    const auto folder = dir_.path() / "folder.wav";
    std::filesystem::create_directories(folder);
    const Case cases[] = {
        {dir_.path() / "gone.wav", "0: No such file or directory"},
        {folder, "0: Is a directory"},
    };
    for (const auto& c : cases) {
        auto r = transcribe_remote(state_->net_log, state_->config.meetings_base_url, "access-1", c.path, "en", true);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().kind(), netlog::ApiError::Kind::Status) << c.path;
        EXPECT_EQ(r.error().to_string(), c.text);
        // Before the guard: not even its line is written.
        EXPECT_TRUE(log().empty()) << c.path;
        EXPECT_TRUE(server_.requests().empty()) << c.path;
    }
}

// 307 and 308 keep the method and body on redirect. The route under the moved prefix only
// redirects, so the client must send the multipart body a second time, in full, to the real
// endpoint.
TEST_F(TranscribeRemote, ATemporaryOrPermanentRedirectSendsTheWholeBodyAgain) {
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        // Only the fake server's list is cleared. The service's list and the log keep growing
        // across both statuses, hence the counts taken before the call.
        server_.clear_requests();
        const std::string moved = "/moved-" + std::to_string(status);
        const std::string target = meetings_.base_url() + "/api/desktop/transcribe";
        server_.post(moved + "/api/desktop/transcribe",
                     [target, status](const httplib::Request&, httplib::Response& res) {
                         res.set_redirect(target, status);
                     });
        const size_t before = meetings_.transcription_requests().size();
        const size_t lines_before = log().size();

        auto r = transcribe_remote(state_->net_log, meetings_.base_url() + moved, "access-1", wav_path(), "en", true);
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        EXPECT_EQ(r->size(), 2u);

        // The redirecting route saw the body's full length, and the service
        // the whole form again, from its first byte: the same boundary and
        // the recording unchanged.
        const auto first = server_.requests_to(moved + "/api/desktop/transcribe");
        ASSERT_EQ(first.size(), 1u);
        const auto requests = meetings_.transcription_requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& again = requests.back();
        // The same Content-Type, and so the same boundary, reaches both hops.
        EXPECT_EQ(again.content_type, first[0].header("Content-Type"));
        ASSERT_TRUE(again.content_length.has_value());
        // The Content-Length matches on both hops as well.
        EXPECT_EQ(std::to_string(*again.content_length), first[0].header("Content-Length"));
        std::smatch m;
        const std::regex type("multipart/form-data; boundary=(.+)");
        ASSERT_TRUE(std::regex_match(again.content_type, m, type));
        EXPECT_EQ(*again.content_length, transcription_body(m[1].str(), wav_bytes_, "en").size());
        ASSERT_EQ(again.parts.size(), 2u);
        EXPECT_TRUE(again.parts[0].content == wav_bytes_) << "the recording must arrive whole after the redirect";
        EXPECT_EQ(again.parts[1].content, "en");
        EXPECT_EQ(again.authorization, "Bearer access-1");

        // One guard line and one line for the final reply.
        const auto lines = log();
        // The redirect hop adds no line of its own: there is the guard's line and one for the
        // final 200.
        ASSERT_EQ(lines.size(), lines_before + 2);
        EXPECT_EQ(lines[lines_before]["carriesAudio"], true);
        EXPECT_EQ(lines[lines_before + 1]["status"], 200);
    }
}

TEST_F(TranscribeRemote, NoReplyIsATransportErrorWithTheGuardsLineAlone) {
    // The server drops the next connection to this path without a reply. This gives an Http error,
    // not a Status one.
    server_.break_off_next("/api/desktop/transcribe");
    auto r = transcribe(true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), netlog::ApiError::Kind::Http);

    // A service that is not there at all: one line more, the guard's.
    const size_t before = log().size();
    // Port 1 on loopback: the connection is expected to be refused.
    const std::string closed = "http://127.0.0.1:1";
    auto none = transcribe_remote(state_->net_log, closed, "access-1", wav_path(), "en", true);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind(), netlog::ApiError::Kind::Http);
    const auto lines = log();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back()["path"], "/api/desktop/transcribe");
    // Only the guard's line is added, with no status, since no reply came.
    EXPECT_TRUE(lines.back()["status"].is_null());
}

}  // namespace
}  // namespace tolvan::transcribe
