// What happens to a recorded call after Stop, in the real program: in private
// mode it is transcribed on this computer by whisper.cpp with a model fetched
// from the model repository and only the transcript is sent; in standard mode
// both tracks go to the transcription service and the microphone's echo of
// the other side is left out. Either way the page's meeting screen ends on
// "In Corvath" with Corvath's notes.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "e2e/e2e_fixture.h"
#include "fixtures/services/meetings.h"
#include "fixtures/services/meetings_notes.h"
#include "fixtures/services/meetings_upload.h"
#include "fixtures/services/models.h"
#include "meeting/store.h"
#include "state/settings.h"
#include "support/temp_dir.h"
#include "support/whisper_model.h"
#include "util/hash.h"

namespace tolvan::meeting {
// Readable transcript lines in failure messages.
inline void PrintTo(const Segment& s, std::ostream* os) {
    *os << "{" << s.speaker << ", " << s.start << ", " << s.end << ", \"" << s.text << "\"}";
}
}  // namespace tolvan::meeting

namespace tolvan::e2e {
namespace {

using meeting::MeetingStatus;
using meeting::Segment;
using nlohmann::json;

const char* kTranscribePath = test::FakeMeetingsService::kTranscribePath;

// Names of the files in one folder that were read through a descriptor opened
// for reading only and then closed, from the moment the watch began.
class ReadWatch {
public:
    explicit ReadWatch(const std::filesystem::path& dir) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ok_ = ::inotify_add_watch(fd_, dir.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE) >= 0;
    }
    ~ReadWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    bool ok() const { return ok_; }

    std::set<std::string> read_files() {
        drain();
        std::set<std::string> out;
        for (const auto& [name, mask] : seen_) {
            if ((mask & IN_ACCESS) && (mask & IN_CLOSE_NOWRITE)) out.insert(name);
        }
        return out;
    }

private:
    void drain() {
        alignas(inotify_event) char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                if (ev->len > 0) seen_[ev->name] |= ev->mask;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::map<std::string, std::uint32_t> seen_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool holds_wav(const std::string& bytes) {
    return bytes.find("RIFF") != std::string::npos || bytes.find("WAVE") != std::string::npos;
}

class Processing : public SignedInE2e {
protected:
    void SetUp() override {
        SignedInE2e::SetUp();
        sign_in(state::default_settings());
        services.calendar.get(kCalendarPath, [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"events":[]})", "application/json");
        });
    }

    // The one meeting in the data folder (the one being recorded), or "".
    std::string only_meeting_id() const {
        auto meetings = meeting::list_local_meetings(home.meetings_dir());
        EXPECT_EQ(meetings.size(), 1u);
        return meetings.size() == 1 ? meetings[0].id : std::string();
    }

    // The meeting once its run has ended ("sent" or "failed"), within `bound`.
    std::optional<meeting::LocalMeeting> wait_until_processed(const std::string& id, std::chrono::milliseconds bound) {
        std::optional<meeting::LocalMeeting> m;
        poll(
            [&] {
                m = meeting::load_meeting(home.meetings_dir(), id);
                return m && (m->status == MeetingStatus::Sent || m->status == MeetingStatus::Failed);
            },
            bound);
        return m;
    }

    // The notes the service keeps for the meeting once it has been sent.
    void serve_notes_for(const std::string& id) {
        notes.set_data(test::FakeMeetingUpload::remote_id_for(id),
                       {{"status", "ready"},
                        {"summary",
                         {{"overview", "The team agreed to ship on Friday."},
                          {"decisions", json::array({"Ship the release on Friday"})},
                          {"actionItems",
                           json::array({{{"text", "Send the release notes"}, {"owner", "Ada"}, {"due", "Friday"}}})}}}});
    }

    // The page's meeting screen (where Stop leads) shows the meeting as sent,
    // with the notes served above, read with the user's token.
    void expect_sent_on_the_page() {
        ASSERT_TRUE(app->wait_for("#app", 30s, "In Corvath")) << app->text("#app").value_or("") << app->stderr_text();
        EXPECT_TRUE(app->wait_for("#app", 10s, "The team agreed to ship on Friday."))
            << app->text("#app").value_or("");
        const std::string shown = app->text("#app").value_or("");
        EXPECT_NE(shown.find("Ship the release on Friday"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Send the release notes"), std::string::npos) << shown;
        EXPECT_FALSE(app->find("button[data-act='retry']")) << "a sent meeting offers a retry";
        const auto asked = notes.requests();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().header("authorization"), "Bearer " + access_token);
    }

    // The transcript lines the meeting screen holds (inside its folded
    // "Transcript" section), as their text content.
    std::vector<std::string> transcript_lines_on_the_page() {
        auto r = app->execute("return Array.from(document.querySelectorAll('#app p.line'), p => p.textContent);");
        std::vector<std::string> out;
        if (r && r->is_array()) {
            for (const auto& line : *r) out.push_back(line.get<std::string>());
        }
        return out;
    }

    json network_log() {
        auto r = app->invoke("network_log", {{"limit", 500}});
        EXPECT_EQ(r.first, "ok") << r.second.dump();
        return r.first == "ok" && r.second.is_array() ? r.second : json::array();
    }

    // The one upload's body.
    json uploaded_body() {
        auto uploads = upload.uploads();
        EXPECT_EQ(uploads.size(), 1u);
        if (uploads.empty()) return json();
        return json::parse(uploads.back().body, nullptr, false);
    }

    test::FakeServer model_storage;  // the repository's storage host
    test::FakeModelRepository models{services.models, model_storage};
    test::FakeMeetingsService transcription{services.meetings};
    test::FakeMeetingUpload upload{services.meetings};
    test::FakeMeetingNotes notes{services.meetings};
};

TEST_F(Processing, PrivateCallIsTranscribedHereAndOnlyItsTranscriptIsSent) {
    // A whisper.cpp model with random weights, published under base.en (the
    // default model) with its digest given to the program.
    test::TempDir work;
    test::write_whisper_model(work / "model.bin");
    const std::string model_bytes = test::read_file(work / "model.bin");
    const std::string model_digest = util::sha1_hex(model_bytes);
    models.put("base.en", model_bytes);

    start_signed_in({{"TOLVAN_TEST_MODEL_BASE_URL", models.base_url()},
                     {"TOLVAN_TEST_MODEL_SHA1_BASE_EN", model_digest},
                     // The fallback makes a random model decode again and again.
                     {"TOLVAN_TEST_WHISPER_TEMPERATURE_INC", "0"}});
    if (HasFatalFailure()) return;
    auto state = app->invoke("get_state");
    ASSERT_EQ(state.first, "ok");
    ASSERT_EQ(state.second["settings"]["mode"], "private");
    ASSERT_EQ(state.second["settings"]["localModel"], "base.en");
    ASSERT_EQ(state.second["settings"]["keepAudio"], false);

    record_from_the_page("Private supplier call");
    if (HasFatalFailure()) return;
    const std::string id = only_meeting_id();
    ASSERT_FALSE(id.empty());
    serve_notes_for(id);
    speak_into_both_sides({"the quarterly numbers look good", "we ship the release on friday"});

    ReadWatch reads(home.meetings_dir() / id);
    ASSERT_TRUE(reads.ok());
    stop_from_the_page();
    if (HasFatalFailure()) return;

    auto m = wait_until_processed(id, 150s);
    ASSERT_TRUE(m) << app->stderr_text();
    ASSERT_EQ(m->status, MeetingStatus::Sent) << m->error.value_or("(no error)") << "\n" << app->stderr_text();
    EXPECT_EQ(m->mode, state::Mode::Private);
    EXPECT_EQ(m->transcript_engine, "whisper.cpp:base.en");
    EXPECT_EQ(m->error, std::nullopt);
    EXPECT_EQ(m->remote_id, test::FakeMeetingUpload::remote_id_for(id));
    EXPECT_EQ(m->remote_url, test::FakeMeetingUpload::remote_url_for(id));
    // whisper.cpp read both recordings after Stop.
    const auto read = reads.read_files();
    EXPECT_TRUE(read.count("mic.wav")) << ::testing::PrintToString(read);
    EXPECT_TRUE(read.count("system.wav")) << ::testing::PrintToString(read);
    // A random model hears nothing much: whatever lines it made are labelled
    // and trimmed. With lines the audio goes once the meeting is sent
    // (keepAudio is off); with none it stays for a later run.
    for (const Segment& s : m->transcript) {
        EXPECT_TRUE(s.speaker == "me" || s.speaker == "others") << s.speaker;
        EXPECT_FALSE(s.text.empty());
    }
    const auto audio_left = [&] {
        return std::filesystem::exists(home.meetings_dir() / id / "mic.wav") +
               std::filesystem::exists(home.meetings_dir() / id / "system.wav");
    };
    if (m->transcript.empty()) {
        EXPECT_EQ(audio_left(), 2);
    } else {
        EXPECT_TRUE(poll([&] { return audio_left() == 0; }, 20s)) << "the recordings were kept";
    }

    // The model came from the repository once and is the published one.
    EXPECT_EQ(models.bodies_sent("base.en"), 1);
    auto on_disk = util::sha1_file_hex(home.data_dir() / "models" / "ggml-base.en.bin");
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, model_digest);

    // The upload: the transcript as made here, and nothing else of the call.
    const json body = uploaded_body();
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["clientMeetingId"], id);
    EXPECT_EQ(body["mode"], "private");
    EXPECT_EQ(body["transcriptEngine"], "whisper.cpp:base.en");
    EXPECT_EQ(body["title"], "Private supplier call");
    ASSERT_TRUE(body["transcript"].is_array());
    EXPECT_EQ(body["transcript"].size(), m->transcript.size());
    EXPECT_EQ(upload.uploads().back().header("authorization"), "Bearer " + access_token);

    // The page's meeting screen: sent, with the notes, and the lines kept.
    expect_sent_on_the_page();
    EXPECT_EQ(transcript_lines_on_the_page().size(), m->transcript.size());
    auto shot = app->screenshot_to(screenshot_file("private-call-sent"));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->has_content());

    // No request carried audio, none was refused, and the transcription
    // service was never asked.
    const json log = network_log();
    ASSERT_FALSE(log.empty());
    std::set<std::string> paths;
    for (const auto& line : log) {
        EXPECT_EQ(line["carriesAudio"], false) << line.dump();
        EXPECT_EQ(line["blocked"], false) << line.dump();
        paths.insert(line.value("path", ""));
    }
    EXPECT_TRUE(paths.count(test::kMeetingUploadPath)) << ::testing::PrintToString(paths);
    EXPECT_TRUE(paths.count(std::string(test::FakeModelRepository::kFolder) + "ggml-base.en.bin"))
        << ::testing::PrintToString(paths);
    EXPECT_FALSE(paths.count(kTranscribePath)) << ::testing::PrintToString(paths);
    const std::string log_file = test::read_file(home.data_dir() / "network-log.jsonl");
    EXPECT_EQ(log_file.find("\"carriesAudio\":true"), std::string::npos) << log_file;

    // Not one WAV byte reached any of the services.
    EXPECT_TRUE(transcription.transcription_requests().empty());
    auto received = services.all_requests();
    const auto stored = model_storage.requests();
    received.insert(received.end(), stored.begin(), stored.end());
    for (const auto& r : received) {
        EXPECT_NE(r.path, kTranscribePath);
        EXPECT_FALSE(holds_wav(r.body)) << r.method << " " << r.path;
        const std::string type = r.header("content-type");
        EXPECT_EQ(type.find("audio"), std::string::npos) << r.path << ": " << type;
        EXPECT_EQ(type.find("multipart"), std::string::npos) << r.path << ": " << type;
    }
}

TEST_F(Processing, StandardCallGoesToTheServiceAndTheEchoIsLeftOut) {
    const std::string sentence = "We ship the release on Friday.";
    // Replies in the order the tracks are sent: the microphone's first, then
    // the system audio's, which has the same sentence two seconds later.
    auto reply = [](double start, const std::string& text) {
        json segment = {{"start", start}, {"end", start + 2.0}, {"text", text}};
        return json{{"data", {{"segments", json::array({segment})}}}}.dump();
    };
    transcription.queue_transcription_reply(200, reply(4.0, " " + sentence));
    transcription.queue_transcription_reply(200, reply(6.0, sentence + " "));

    start_signed_in();
    if (HasFatalFailure()) return;

    // Settings: standard mode, and keep the audio so that what was sent can be
    // compared with what was recorded.
    ASSERT_TRUE(app->wait_for("button[data-act='settings']", 20s)) << app->stderr_text();
    ASSERT_TRUE(app->click("button[data-act='settings']"));
    ASSERT_TRUE(app->wait_for("form[data-form='settings']", 10s)) << app->text("#app").value_or("");
    ASSERT_TRUE(app->click("input[name='mode'][value='standard']"));
    auto keep = app->execute("return document.querySelector(\"input[name='keepAudio']\").checked;");
    ASSERT_TRUE(keep && keep->is_boolean());
    if (!keep->get<bool>()) {
        ASSERT_TRUE(app->click("input[name='keepAudio']"));
    }
    ASSERT_TRUE(app->click("form[data-form='settings'] button.primary"));
    ASSERT_TRUE(poll(
        [&] {
            auto s = app->invoke("get_state");
            return s.first == "ok" && s.second["settings"]["mode"] == "standard" &&
                   s.second["settings"]["keepAudio"] == true;
        },
        10s));
    EXPECT_EQ(state::read_settings_file(home.data_dir()).mode, state::Mode::Standard);

    record_from_the_page("Standard supplier call");
    if (HasFatalFailure()) return;
    const std::string id = only_meeting_id();
    ASSERT_FALSE(id.empty());
    serve_notes_for(id);
    speak_into_both_sides({"we ship the release on friday"});
    stop_from_the_page();
    if (HasFatalFailure()) return;

    auto m = wait_until_processed(id, 60s);
    ASSERT_TRUE(m) << app->stderr_text();
    ASSERT_EQ(m->status, MeetingStatus::Sent) << m->error.value_or("(no error)") << "\n" << app->stderr_text();
    EXPECT_EQ(m->mode, state::Mode::Standard);
    EXPECT_EQ(m->transcript_engine, "whisper:corvath-plane");
    // The sentence once, as the other side's (the microphone heard it too).
    EXPECT_EQ(m->transcript, (std::vector<Segment>{Segment{"others", 6.0, 8.0, sentence}}));
    EXPECT_EQ(m->remote_id, test::FakeMeetingUpload::remote_id_for(id));

    // Both tracks went to the service, as recorded, with the user's token.
    auto requests = transcription.transcription_requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string recorded[] = {test::read_file(home.meetings_dir() / id / "mic.wav"),
                                    test::read_file(home.meetings_dir() / id / "system.wav")};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].authorization, "Bearer " + access_token);
        ASSERT_EQ(requests[i].parts.size(), 2u);
        EXPECT_EQ(requests[i].parts[0].name, "file");
        EXPECT_EQ(requests[i].parts[0].content, recorded[i]) << "track " << i;
        EXPECT_EQ(requests[i].parts[0].content.rfind("RIFF", 0), 0u);
        EXPECT_EQ(requests[i].parts[1].name, "language");
        EXPECT_EQ(requests[i].parts[1].content, "en");
    }

    // The upload holds the sentence once, as "Others", and no audio.
    const json body = uploaded_body();
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["mode"], "standard");
    EXPECT_EQ(body["transcriptEngine"], "whisper:corvath-plane");
    ASSERT_EQ(body["transcript"].size(), 1u) << body.dump();
    const json& line = body["transcript"][0];
    EXPECT_EQ(line["speaker"], "Others");
    EXPECT_EQ(line["channel"], "others");
    EXPECT_TRUE(line["speakerZunoId"].is_null());
    EXPECT_EQ(line["text"], sentence);
    EXPECT_EQ(line["start"], 6.0);
    EXPECT_EQ(line["end"], 8.0);
    const std::string raw_body = upload.uploads().back().body;
    EXPECT_EQ(occurrences(raw_body, "ship the release"), 1u) << raw_body;

    // Only the transcription requests carried audio, and only to the service.
    std::size_t audio_lines = 0;
    for (const auto& entry : network_log()) {
        EXPECT_EQ(entry["blocked"], false) << entry.dump();
        if (entry["carriesAudio"] == true) {
            ++audio_lines;
            EXPECT_EQ(entry["path"], kTranscribePath) << entry.dump();
        }
    }
    EXPECT_EQ(audio_lines, 2u);
    for (const auto& r : services.all_requests()) {
        if (r.path != kTranscribePath) {
            EXPECT_FALSE(holds_wav(r.body)) << r.method << " " << r.path;
        }
    }

    // The page's meeting screen: sent, the notes, and the one line by "Others".
    expect_sent_on_the_page();
    const auto lines = transcript_lines_on_the_page();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Others", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(sentence), std::string::npos) << lines[0];
    auto shot = app->screenshot_to(screenshot_file("standard-call-sent"));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->has_content());
}

}  // namespace
}  // namespace tolvan::e2e
