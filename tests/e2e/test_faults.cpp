// Faults between a finished recording and Corvath: the program killed while it
// transcribes on this computer, and the meetings service failing the upload
// twice before it recovers. Nothing recorded is lost on the way, a failed
// meeting can be tried again from the page, and each meeting reaches Corvath
// exactly once.
#include <gtest/gtest.h>

#include <signal.h>

#include "e2e/e2e_fixture.h"
#include "fixtures/services/calendar.h"
#include "fixtures/services/meetings.h"
#include "fixtures/services/meetings_upload.h"
#include "fixtures/services/models.h"
#include "meeting/store.h"
#include "support/temp_dir.h"
#include "support/wav_reader.h"
#include "support/whisper_model.h"
#include "util/hash.h"

namespace tolvan::e2e {
namespace {

using meeting::MeetingStatus;
using nlohmann::json;

class Faults : public SignedInE2e {
protected:
    // The one meeting of the home, once there is one.
    std::optional<meeting::LocalMeeting> only_meeting() const {
        auto all = meeting::list_local_meetings(home.meetings_dir());
        if (all.size() != 1) return std::nullopt;
        return all[0];
    }

    std::optional<meeting::LocalMeeting> load(const std::string& id) const {
        return meeting::load_meeting(home.meetings_dir(), id);
    }

    bool has_status(const std::string& id, MeetingStatus status) const {
        auto m = load(id);
        return m && m->status == status;
    }

    std::filesystem::path recording(const std::string& id, const char* name) const {
        return home.meetings_dir() / id / name;
    }

    // Both recordings are there, readable and hold sound.
    void expect_audio_whole(const std::string& id, const std::string& when) const {
        for (const char* name : {"mic.wav", "system.wav"}) {
            const auto file = recording(id, name);
            ASSERT_TRUE(std::filesystem::exists(file)) << name << " " << when;
            auto wav = test::read_wav(file);
            EXPECT_EQ(wav.sample_rate, 16000u) << name << " " << when;
            EXPECT_EQ(wav.data_size, wav.samples.size() * 2) << name << " " << when;
            EXPECT_GT(wav.samples.size(), 16000u) << name << " " << when;
            EXPECT_GT(test::rms(wav.samples, 0, wav.samples.size()), 0.005) << name << " " << when << ": silence";
        }
    }

    test::FakeCalendarService calendar{services.calendar};
    test::FakeMeetingUpload upload{services.meetings};
};

TEST_F(Faults, KilledWhileTranscribingTheMeetingIsProcessedAgainAtTheNextStartAndSentOnce) {
    // A generated model in the repository, and its digest built into the program.
    test::FakeServer storage;
    test::FakeModelRepository repository(services.models, storage);
    test::TempDir scratch;
    const auto model_file = scratch / "ggml-base.en.bin";
    test::write_whisper_model(model_file);
    repository.put("base.en", test::read_file(model_file));
    auto digest = util::sha1_file_hex(model_file);
    ASSERT_TRUE(digest);
    const std::map<std::string, std::string> env = {
        {"TOLVAN_TEST_MODEL_BASE_URL", repository.base_url()},
        {"TOLVAN_TEST_MODEL_SHA1_BASE_EN", *digest},
        // A random model fails every quality check: no temperature fallback.
        {"TOLVAN_TEST_WHISPER_TEMPERATURE_INC", "0"},
    };
    state::Settings settings = state::default_settings();
    settings.mode = state::Mode::Private;
    settings.local_model = "base.en";
    settings.keep_audio = false;
    sign_in(settings);
    if (HasFatalFailure()) return;

    // The model's download is held: after Stop the meeting sits in "transcribing".
    services.models.stall_next(test::FakeModelRepository::kFolder);
    start_signed_in(env);
    if (HasFatalFailure()) return;
    record_from_the_page("Private budget call");
    if (HasFatalFailure()) return;
    speak_into_both_sides({"the budget is approved", "we meet again next week"});
    stop_from_the_page();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(poll([&] { return services.models.stalled() == 1; }, 30s)) << app->stderr_text();
    auto held = only_meeting();
    ASSERT_TRUE(held);
    const std::string id = held->id;
    EXPECT_EQ(held->status, MeetingStatus::Transcribing);

    app->kill(SIGKILL);
    ASSERT_TRUE(app->wait_gone(10s));
    // The record and both recordings outlive the crash; no model, no upload yet.
    auto after_kill = load(id);
    ASSERT_TRUE(after_kill);
    EXPECT_EQ(after_kill->status, MeetingStatus::Transcribing);
    EXPECT_EQ(after_kill->title, "Private budget call");
    EXPECT_TRUE(after_kill->transcript.empty());
    expect_audio_whole(id, "after the kill");
    const auto installed_model = home.data_dir() / "models" / "ggml-base.en.bin";
    EXPECT_FALSE(std::filesystem::exists(installed_model));
    EXPECT_TRUE(upload.uploads().empty());
    services.models.release_stalls();

    // The next start runs the pipeline again; its upload is held once more, to
    // see the meeting whole just before it is sent.
    services.meetings.stall_next(test::kMeetingUploadPath);
    start_app(env, "second");
    ASSERT_TRUE(started);
    ASSERT_TRUE(poll([&] { return services.meetings.stalled() == 1; }, 60s))
        << "status " << (load(id) ? std::string(meeting::status_text(load(id)->status)) : "gone") << "\n"
        << app->stderr_text();
    auto sending = load(id);
    ASSERT_TRUE(sending);
    EXPECT_EQ(sending->status, MeetingStatus::Sending);
    EXPECT_EQ(sending->transcript_engine, "whisper.cpp:base.en");
    expect_audio_whole(id, "while it is sent");
    services.meetings.release_stalls();

    ASSERT_TRUE(poll([&] { return has_status(id, MeetingStatus::Sent); }, 30s)) << app->stderr_text();
    auto sent = load(id);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->remote_id, test::FakeMeetingUpload::remote_id_for(id));
    EXPECT_EQ(sent->remote_url, test::FakeMeetingUpload::remote_url_for(id));
    EXPECT_FALSE(sent->error);
    EXPECT_EQ(sent->transcript_engine, "whisper.cpp:base.en");
    // Exactly one upload, of this meeting, made on this computer.
    auto uploads = upload.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(upload.accepted(), std::vector<std::string>{id});
    auto body = json::parse(uploads[0].body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << uploads[0].body;
    EXPECT_EQ(body.value("clientMeetingId", ""), id);
    EXPECT_EQ(body.value("mode", ""), "private");
    EXPECT_EQ(body.value("title", ""), "Private budget call");
    EXPECT_EQ(body.value("transcriptEngine", ""), "whisper.cpp:base.en");
    // The recordings go once sent (right after the record is saved), unless
    // the transcript came out empty.
    if (sent->transcript.empty()) {
        expect_audio_whole(id, "sent with an empty transcript");
    } else {
        EXPECT_TRUE(poll([&] { return !std::filesystem::exists(recording(id, "mic.wav")); }, 10s));
        EXPECT_TRUE(poll([&] { return !std::filesystem::exists(recording(id, "system.wav")); }, 10s));
    }
    // The interrupted download left nothing behind; the model came whole once.
    ASSERT_TRUE(std::filesystem::exists(installed_model));
    auto installed_digest = util::sha1_file_hex(installed_model);
    ASSERT_TRUE(installed_digest);
    EXPECT_EQ(*installed_digest, *digest);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "models" / "ggml-base.en.part"));
    EXPECT_EQ(repository.bodies_sent("base.en"), 1);
}

TEST_F(Faults, UploadFailuresLeaveTheMeetingFailedAndRetryableUntilOneUploadIsAccepted) {
    // Standard mode: the fake service transcribes at once, and the faults are on the upload.
    test::FakeMeetingsService transcription(services.meetings);
    state::Settings settings = state::default_settings();
    settings.mode = state::Mode::Standard;
    settings.keep_audio = false;
    sign_in(settings);
    if (HasFatalFailure()) return;

    // First the service answers 500.
    services.meetings.fail_next(test::kMeetingUploadPath, 500, R"({"error":"upstream unavailable"})");
    start_signed_in();
    if (HasFatalFailure()) return;
    record_from_the_page("Supplier renewal");
    if (HasFatalFailure()) return;
    speak_into_both_sides({"the renewal terms are fine"});
    stop_from_the_page();
    if (HasFatalFailure()) return;
    std::string id;
    ASSERT_TRUE(poll(
        [&] {
            auto m = only_meeting();
            if (!m) return false;
            id = m->id;
            return m->status == MeetingStatus::Failed && upload.uploads().size() == 1;
        },
        60s))
        << app->stderr_text();
    auto first = load(id);
    ASSERT_TRUE(first && first->error);
    EXPECT_NE(first->error->find("500"), std::string::npos) << *first->error;
    EXPECT_FALSE(first->transcript.empty());
    EXPECT_FALSE(first->remote_id);
    expect_audio_whole(id, "after the 500");
    // The page's meeting screen shows the failure and offers to try again.
    ASSERT_TRUE(app->wait_for("#app p.error", 20s, "500")) << app->text("#app").value_or("");
    ASSERT_TRUE(app->wait_for("button[data-act='retry']", 10s));
    // Kept for a developer to look at; the screen is mostly empty page, too
    // plain for the drawn-window check.
    auto shot = app->screenshot_to(screenshot_file("upload-failed"), 1s);
    ASSERT_TRUE(shot);
    EXPECT_GT(shot->colours, 1u);

    // Then the connection drops while the upload is under way; retried from the page.
    services.meetings.drop_next(test::kMeetingUploadPath);
    ASSERT_TRUE(click_when_there("button[data-act='retry']"));
    ASSERT_TRUE(poll([&] { return upload.uploads().size() == 2 && has_status(id, MeetingStatus::Failed); }, 60s))
        << app->stderr_text();
    auto second = load(id);
    ASSERT_TRUE(second && second->error);
    EXPECT_NE(*second->error, *first->error);
    EXPECT_EQ(second->transcript, first->transcript);
    expect_audio_whole(id, "after the dropped connection");
    ASSERT_TRUE(app->wait_for("button[data-act='retry']", 20s));

    // Then the service is back: retried with the page's command.
    auto retried = app->invoke("retry_meeting", json{{"id", id}});
    ASSERT_EQ(retried.first, "ok") << retried.second.dump();
    ASSERT_TRUE(poll([&] { return has_status(id, MeetingStatus::Sent); }, 60s)) << app->stderr_text();
    auto sent = load(id);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->error);
    EXPECT_EQ(sent->remote_id, test::FakeMeetingUpload::remote_id_for(id));
    EXPECT_EQ(sent->transcript, first->transcript);

    // Three attempts arrived and exactly one was taken in; the retries only
    // sent the stored transcript again (one transcription per recording).
    auto uploads = upload.uploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(upload.accepted(), std::vector<std::string>{id});
    EXPECT_EQ(transcription.transcription_requests().size(), 2u);
    EXPECT_EQ(json::parse(uploads[0].body, nullptr, false), json::parse(uploads[2].body, nullptr, false));
    // Sent with a transcript and the audio not kept: the recordings are gone.
    EXPECT_TRUE(poll([&] { return !std::filesystem::exists(recording(id, "mic.wav")); }, 10s));
    EXPECT_TRUE(poll([&] { return !std::filesystem::exists(recording(id, "system.wav")); }, 10s));
    // The page follows: the error is gone and the link to Corvath is there.
    EXPECT_TRUE(app->wait_for("a[data-open]", 20s)) << app->text("#app").value_or("");
    EXPECT_FALSE(app->find("#app p.error"));
}

}  // namespace
}  // namespace tolvan::e2e
