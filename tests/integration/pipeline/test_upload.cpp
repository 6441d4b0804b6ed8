// The meeting upload against the fake meetings service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "integration/pipeline/world.h"
#include "meeting/upload.h"
#include "netlog/network_log.h"
#include "state/token_store.h"

namespace tolvan::test {
namespace {

using meeting::LocalMeeting;
using meeting::MeetingStatus;
using meeting::Segment;
using ::testing::HasSubstr;

// Each test starts signed in with one saved meeting in Sending status, a two-segment transcript
// (one "others" line, one "me" line) and both recordings on disk, so a successful upload has audio
// it can remove.
class Upload : public ::testing::Test {
protected:
    void SetUp() override {
        world.sign_in();
        m = world.add_meeting(state::Mode::Standard, MeetingStatus::Sending);
        // The transcript and engine are set only on the in-memory copy, after add_meeting saved
        // the record; upload_meeting receives this copy, so the stored record gains them only
        // through the save of a successful upload.
        m.transcript = {Segment{"others", 0.5, 1.0, "Hi"}, Segment{"me", 1.0, 2.0, "Hello"}};
        m.transcript_engine = "whisper:corvath-plane";
        world.write_recording(world.mic(m.id));
        world.write_recording(world.system(m.id));
    }

    // Blocks the test thread until upload_meeting finishes on the world's runtime; with keep_audio
    // false, a successful upload of a non-empty transcript deletes mic.wav and system.wav.
    Result<void> run(bool keep_audio = false) {
        return world.runtime().block_on(meeting::upload_meeting(world.runtime(), *world.state, m, keep_audio));
    }

    // The tests expect the request and its reply as two entries, so a limit of 100 never cuts
    // anything off.
    std::vector<nlohmann::ordered_json> log() const {
        return netlog::read_network_log(world.state->net_log.path, 100);
    }

    PipelineWorld world;
    LocalMeeting m;
};

// The expected body is built from the same meeting and the identity that the default sign_in
// claims produce, so any change in how the upload derives the identity from the token shows up as
// a body mismatch.
TEST_F(Upload, SendsTheBodyWithTheTokenAndEndsSent) {
    const std::string expected_body = meeting::write_meeting_upload(
        meeting::build_meeting_upload(m, state::Identity{"zuno-1", "ada@example.test", "Ada", "acme"}));
    ASSERT_TRUE(run());

    auto uploads = world.upload.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "POST");
    EXPECT_EQ(uploads[0].body, expected_body);
    // Keys come out sorted and absent values are written as null rather than dropped, so this
    // prefix pins the serialization byte for byte.
    EXPECT_THAT(uploads[0].body, ::testing::StartsWith(R"({"attendees":[{"email":"bo@example.test","name":"Bo"}],)"
                                                       R"("calendarEventId":null,"clientMeetingId":")" +
                                                       m.id + R"(","connector":"meetings/desktop","consent":{)"));
    // A "me" segment takes its speaker and speakerZunoId from the signed-in identity, while an
    // "others" segment gets the fixed speaker "Others" and a null id.
    EXPECT_THAT(uploads[0].body,
                HasSubstr(R"("org":"acme","platform":"zoom","startedAt":"2026-03-01T10:00:00+00:00",)"
                          R"("title":"Weekly sync","transcript":[)"
                          R"({"channel":"others","end":1.0,"speaker":"Others","speakerZunoId":null,"start":0.5,"text":"Hi"},)"
                          R"({"channel":"me","end":2.0,"speaker":"Ada","speakerZunoId":"zuno-1","start":1.0,"text":"Hello"}],)"
                          R"("transcriptEngine":"whisper:corvath-plane"})"));
    EXPECT_EQ(uploads[0].header("Authorization"), "Bearer " + world.access_token());
    EXPECT_EQ(uploads[0].header("Content-Type"), "application/json");
    // Content-Length must equal the body's byte count, the same number the first log entry reports
    // as requestBytes.
    EXPECT_EQ(uploads[0].header("Content-Length"), std::to_string(expected_body.size()));

    LocalMeeting stored = world.load(m.id);
    EXPECT_EQ(stored.status, MeetingStatus::Sent);
    EXPECT_EQ(stored.remote_id, FakeMeetingUpload::remote_id_for(m.id));
    EXPECT_EQ(stored.remote_url, FakeMeetingUpload::remote_url_for(m.id));
    EXPECT_EQ(stored.transcript, m.transcript);
    // The stored record equals m, so the caller's copy carries the same Sent status and remote ids
    // as the record on disk.
    EXPECT_EQ(stored, m);
    // Only the two recordings are deleted; the folder and its meeting.json stay.
    EXPECT_FALSE(std::filesystem::exists(world.mic(m.id)));
    EXPECT_FALSE(std::filesystem::exists(world.system(m.id)));
    EXPECT_TRUE(std::filesystem::exists(world.folder(m.id) / "meeting.json"));

    // The first entry describes the request before any reply, so its status is null; the second
    // carries the reply's status 200 and zero request bytes.
    auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["method"], "POST");
    EXPECT_EQ(lines[0]["host"], "127.0.0.1");
    EXPECT_EQ(lines[0]["path"], "/api/desktop/meetings");
    EXPECT_EQ(lines[0]["requestBytes"], expected_body.size());
    EXPECT_EQ(lines[0]["contentType"], "application/json");
    EXPECT_EQ(lines[0]["carriesAudio"], false);
    EXPECT_TRUE(lines[0]["status"].is_null());
    EXPECT_EQ(lines[0]["blocked"], false);
    EXPECT_EQ(lines[1]["status"], 200);
    EXPECT_EQ(lines[1]["requestBytes"], 0);
}

TEST_F(Upload, KeepAudioKeepsTheRecordings) {
    ASSERT_TRUE(run(/*keep_audio=*/true));
    EXPECT_EQ(world.load(m.id).status, MeetingStatus::Sent);
    EXPECT_TRUE(std::filesystem::exists(world.mic(m.id)));
    EXPECT_TRUE(std::filesystem::exists(world.system(m.id)));
}

// An empty transcript is still uploaded, but the recordings are kept even though keep_audio is
// false.
TEST_F(Upload, AnEmptyTranscriptIsSentButTheRecordingsStay) {
    m.transcript.clear();
    ASSERT_TRUE(run(/*keep_audio=*/false));
    auto uploads = world.upload.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_THAT(uploads[0].body, HasSubstr(R"("transcript":[],)"));
    EXPECT_EQ(world.load(m.id).status, MeetingStatus::Sent);
    EXPECT_TRUE(std::filesystem::exists(world.mic(m.id)));
    EXPECT_TRUE(std::filesystem::exists(world.system(m.id)));
}

// Private mode changes only the body's "mode" field; the request is neither blocked nor marked as
// carrying audio.
TEST_F(Upload, APrivateMeetingGoesUpLikeAStandardOne) {
    m.mode = state::Mode::Private;
    ASSERT_TRUE(run());
    auto uploads = world.upload.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_THAT(uploads[0].body, HasSubstr(R"("mode":"private",)"));
    auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["carriesAudio"], false);
    EXPECT_EQ(lines[0]["blocked"], false);
    EXPECT_EQ(world.load(m.id).status, MeetingStatus::Sent);
}

// One row of the reply table: what the fake answers, and either the remote id and url expected on
// the stored record or the error text the upload must fail with.
struct ReplyCase {
    std::string name;
    FakeMeetingUpload::Reply reply;
    std::optional<std::string> remote_id;
    std::optional<std::string> remote_url;
    std::optional<std::string> error;  // set: the upload fails with this text
};

// Prints only the row's name, so gtest reports the row rather than dumping its fields.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class UploadReply : public Upload, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UploadReply, TakesTheIdsOrFails) {
    const ReplyCase& c = GetParam();
    // The earlier ids are set only in memory. A failed upload therefore leaves the stored
    // remote_id at nullopt, which shows nothing was saved, while a successful one overwrites both
    // ids, even with nullopt or an empty string.
    m.remote_id = "earlier-id";
    m.remote_url = "https://corvath.example/earlier";
    world.upload.set_reply(c.reply);
    Result<void> outcome = run();
    LocalMeeting stored = world.load(m.id);
    if (c.error) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().full_text(), *c.error);
        // Nothing is saved and nothing removed by a failed upload.
        EXPECT_EQ(stored.status, MeetingStatus::Sending);
        EXPECT_EQ(stored.remote_id, std::nullopt);
        EXPECT_TRUE(std::filesystem::exists(world.mic(m.id)));
        // A failed reply still produces both log entries.
        EXPECT_EQ(log().size(), 2u);
        return;
    }
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_EQ(stored.status, MeetingStatus::Sent);
    EXPECT_EQ(stored.remote_id, c.remote_id);
    EXPECT_EQ(stored.remote_url, c.remote_url);
}

// Statuses 200 to 299 succeed. Ids are taken only from the "data" object: a non-string id or a
// missing "data" gives an empty id, and a null or missing url gives nullopt. Statuses of 300 and
// above fail as "status: value", where the value is the "error" field written as JSON, or null
// when there is none. For example, 422 with {"error":"title missing"} fails as 422: "title
// missing", keeping the quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadReply,
    ::testing::Values(
        ReplyCase{"ids", {200, R"({"data":{"id":"r1","url":"https://c.example/r1"}})"}, "r1", "https://c.example/r1",
                  std::nullopt},
        ReplyCase{"status_299", {299, R"({"data":{"id":"r1"}})"}, "r1", std::nullopt, std::nullopt},
        ReplyCase{"id_a_number", {201, R"({"data":{"id":42,"url":"u"}})"}, "", "u", std::nullopt},
        ReplyCase{"url_null", {200, R"({"data":{"id":"r1","url":null}})"}, "r1", std::nullopt, std::nullopt},
        ReplyCase{"url_empty", {200, R"({"data":{"id":"r1","url":""}})"}, "r1", "", std::nullopt},
        ReplyCase{"no_data", {200, R"({"id":"r1","url":"u"})"}, "", std::nullopt, std::nullopt},
        ReplyCase{"not_json", {200, "<html>ok</html>", "text/html"}, "", std::nullopt, std::nullopt},
        ReplyCase{"empty_body", {204, "", "application/json"}, "", std::nullopt, std::nullopt},
        ReplyCase{"unprocessable", {422, R"({"error":"title missing"})"}, std::nullopt, std::nullopt,
                  R"(422: "title missing")"},
        ReplyCase{"error_object", {400, R"({"error":{"code":7,"field":"title"}})"}, std::nullopt, std::nullopt,
                  R"(400: {"code":7,"field":"title"})"},
        ReplyCase{"server_html", {500, "<html>boom</html>", "text/html"}, std::nullopt, std::nullopt, "500: null"},
        ReplyCase{"redirect_status", {300, R"({"data":{"id":"r1"}})"}, std::nullopt, std::nullopt, "300: null"}),
    [](const auto& info) { return info.param.name; });

// Without tokens the upload fails before any request or log entry is made, and the meeting stays
// Sending.
TEST_F(Upload, WithoutTokensNothingIsSent) {
    world.state->tokens.reset();
    Result<void> outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full_text(), "not signed in");
    EXPECT_TRUE(world.upload.uploads().empty());
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(world.load(m.id).status, MeetingStatus::Sending);
}

// A token carrying neither zunoId nor sub counts as not signed in, and no request goes out.
TEST_F(Upload, ATokenWithoutIdentityIsNotSignedIn) {
    world.sign_in({{"email", "ada@example.test"}});  // neither zunoId nor sub
    Result<void> outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full_text(), "not signed in");
    EXPECT_TRUE(world.upload.uploads().empty());
}

// With only sub and email, sub stands in for zunoId, the email stands in for the speaker's name,
// and org becomes null.
TEST_F(Upload, IdentityFallbacksNameTheUsersLines) {
    world.sign_in({{"sub", "sub-9"}, {"email", "ada@example.test"}});
    ASSERT_TRUE(run());
    auto uploads = world.upload.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_THAT(uploads[0].body, HasSubstr(R"("org":null,)"));
    EXPECT_THAT(uploads[0].body,
                HasSubstr(R"({"channel":"me","end":2.0,"speaker":"ada@example.test","speakerZunoId":"sub-9",)"));
}

// A reply cut off mid-way fails with the HTTP client's own error text, whose wording is not
// pinned; the meeting stays Sending and its audio stays.
TEST_F(Upload, AReplyThatBreaksOffFailsWithTheClientsText) {
    world.server.break_off_next("/api/desktop/meetings");
    Result<void> outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(outcome.error().full_text().empty());
    EXPECT_EQ(world.load(m.id).status, MeetingStatus::Sending);
    EXPECT_TRUE(std::filesystem::exists(world.mic(m.id)));
}

// The request goes out, but the save afterwards fails, so the outcome carries "File too large",
// meeting.json is unchanged and both recordings remain; the audio is removed only after a
// successful save.
TEST_F(Upload, ASaveThatFailsAfterTheUploadFailsItAndKeepsTheRecordings) {
    const std::string before = read_file(world.folder(m.id) / "meeting.json");
    // outcome needs a value before the inner scope; the scope ends NoFileGrowth, restoring the
    // limit before the checks read any files.
    Result<void> outcome = ok();
    {
        NoFileGrowth no_growth;  // the upload reaches Corvath, the record cannot be written
        outcome = run();
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full_text(), "File too large");
    EXPECT_EQ(world.upload.uploads().size(), 1u);
    EXPECT_EQ(read_file(world.folder(m.id) / "meeting.json"), before);
    EXPECT_TRUE(std::filesystem::exists(world.mic(m.id)));
    EXPECT_TRUE(std::filesystem::exists(world.system(m.id)));
}

}  // namespace
}  // namespace tolvan::test
