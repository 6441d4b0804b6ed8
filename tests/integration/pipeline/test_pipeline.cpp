// Whole runs of the post-recording pipeline on an in-memory shell, against the
// fake meetings service and model repository, with the real whisper.cpp on a
// generated model for the private route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "integration/pipeline/world.h"
#include "netlog/network_log.h"
#include "pipeline/cleanup.h"
#include "pipeline/pipeline.h"
#include "support/wav_fixture.h"
#include "transcribe/local.h"
#include "transcribe/model_files.h"
#include "util/text.h"

namespace tolvan::test {
namespace {

using meeting::LocalMeeting;
using meeting::MeetingStatus;
using meeting::Segment;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reduces a run's events to their statuses so a whole sequence can be matched with ElementsAre; an
// event that carries no status, as for an id that does not load, comes out as nullopt.
std::vector<std::optional<MeetingStatus>> statuses(const std::vector<SeenEvent>& events) {
    std::vector<std::optional<MeetingStatus>> out;
    for (const auto& e : events) out.push_back(e.status);
    return out;
}

// Gives, for each event, whether the meeting was still counted as running when that event was
// seen, so tests can check when the run left the running set.
std::vector<bool> running_flags(const std::vector<SeenEvent>& events) {
    std::vector<bool> out;
    for (const auto& e : events) out.push_back(e.running);
    return out;
}

// Each test gets a fresh PipelineWorld, signed in before the body runs; the not_signed_in row
// removes the tokens again after this.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override { world.sign_in(); }

    // Only spawns the run on the world's runtime and returns at once. AStartDuringARunDoesNothing
    // relies on this to start the same meeting again while the first run is held.
    void start(const std::string& id) { pipeline::spawn_pipeline(world.runtime(), world.app, id); }

    // Waits until the meeting has had `events` events in all and its run is over.
    void wait(const std::string& id, std::size_t events) {
        // A fatal assertion here returns only from this helper, so the test goes on after it. The
        // loop then polls for about ten seconds, in 1 ms steps, for the id to leave
        // running_meetings, and ends without failing if it never does.
        ASSERT_TRUE(world.app.wait_for(id, events)) << "the run did not end";
        for (int i = 0; i < 10000 && world.state->running_meetings.contains(id); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void run(const std::string& id, std::size_t events) {
        start(id);
        wait(id, events);
    }

    // Adds a meeting already in Transcribing with the given mode, then writes a recording for each
    // track asked for; passing mic=false leaves only the system track on disk.
    LocalMeeting with_recordings(state::Mode mode, bool mic = true, bool system = true) {
        LocalMeeting m = world.add_meeting(mode, MeetingStatus::Transcribing);
        if (mic) world.write_recording(world.mic(m.id));
        if (system) world.write_recording(world.system(m.id));
        return m;
    }

    PipelineWorld world;
};

TEST_F(Pipeline, StandardRunTranscribesBothTracksCleansAndSends) {
    // The meeting's own mode decides, not the setting.
    world.set_settings(state::Settings{.mode = state::Mode::Private, .language = "sv"});
    // The meeting is Standard while the settings say Private, and the two service requests below
    // show the meeting's mode won. The settings' language "sv" is still sent with each request.
    LocalMeeting m = with_recordings(state::Mode::Standard);
    const std::string mic_bytes = read_file(world.mic(m.id));
    // Replies in order: the microphone first, then the system audio.
    world.meetings.queue_transcription_reply(
        200, segments_reply({{12.0, 13.0, " Yes, that works for me"}, {20.0, 21.0, "Right."}, {30.0, 31.0, "you"}}));
    world.meetings.queue_transcription_reply(
        200, segments_reply({{14.5, 16.0, "yes that works"}, {20.0, 22.0, "Good "}, {25.0, 26.0, "[Music]"}}));
    // Three events: Transcribing, Sending, Sent.
    run(m.id, 3);

    auto events = world.app.events_for(m.id);
    EXPECT_THAT(statuses(events),
                ElementsAre(MeetingStatus::Transcribing, MeetingStatus::Sending, MeetingStatus::Sent));
    // Out of the running set before the last event, so a retry on it is taken.
    EXPECT_THAT(running_flags(events), ElementsAre(true, true, false));

    auto requests = world.meetings.transcription_requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.authorization, "Bearer " + world.access_token());
        // Each request has two parts: the audio first, then the language field.
        ASSERT_EQ(r.parts.size(), 2u);
        EXPECT_EQ(r.parts[1].name, "language");
        EXPECT_EQ(r.parts[1].content, "sv");
    }
    EXPECT_EQ(requests[0].parts[0].content, mic_bytes);

    LocalMeeting stored = world.load(m.id);
    EXPECT_EQ(stored.status, MeetingStatus::Sent);
    EXPECT_EQ(stored.error, std::nullopt);
    EXPECT_EQ(stored.transcript_engine, "whisper:corvath-plane");
    // The echo, the junk lines and the blanks are gone; equal starts: others first.
    EXPECT_THAT(stored.transcript, ElementsAre(Segment{"others", 14.5, 16.0, "yes that works"},
                                               Segment{"others", 20.0, 22.0, "Good"},
                                               Segment{"me", 20.0, 21.0, "Right."}));
    // The fake upload derives the remote id from the meeting id, and exactly one upload is made.
    EXPECT_EQ(stored.remote_id, FakeMeetingUpload::remote_id_for(m.id));
    ASSERT_EQ(world.upload.uploads().size(), 1u);
    // The settings here leave keep_audio unset, and a sent run with a transcript removes both
    // recordings. The private test sets keep_audio and finds the microphone file kept.
    EXPECT_FALSE(std::filesystem::exists(world.mic(m.id)));
    EXPECT_FALSE(std::filesystem::exists(world.system(m.id)));
}

// With the microphone file missing, only one request is made, and its one segment is labelled
// "others" after the track it came from.
TEST_F(Pipeline, StandardWithOnlyTheSystemAudioMakesOneRequest) {
    LocalMeeting m = with_recordings(state::Mode::Standard, /*mic=*/false);
    world.meetings.queue_transcription_reply(200, segments_reply({{1.0, 2.0, "Only them"}}));
    run(m.id, 3);
    EXPECT_EQ(world.meetings.transcription_requests().size(), 1u);
    LocalMeeting stored = world.load(m.id);
    EXPECT_EQ(stored.status, MeetingStatus::Sent);
    EXPECT_THAT(stored.transcript, ElementsAre(Segment{"others", 1.0, 2.0, "Only them"}));
}

// The record is saved as Sent with a transcript, an old remote id and an old error. The rerun
// skips transcription, so there are two events and no request. It keeps transcript and engine,
// replaces the remote id, clears the error, and still removes the microphone file.
TEST_F(Pipeline, AMeetingWithATranscriptIsOnlySentAgain) {
    LocalMeeting m = world.add_meeting(state::Mode::Standard, MeetingStatus::Failed);
    m.status = MeetingStatus::Sent;
    m.transcript = {Segment{"me", 1.0, 2.0, "Kept"}};
    m.transcript_engine = "whisper.cpp:small.en";
    m.remote_id = "first-upload";
    m.error = "an old failure";
    ASSERT_TRUE(meeting::save_meeting(world.state->meetings_dir, m));
    world.write_recording(world.mic(m.id));
    run(m.id, 2);

    EXPECT_THAT(statuses(world.app.events_for(m.id)), ElementsAre(MeetingStatus::Sending, MeetingStatus::Sent));
    EXPECT_THAT(world.meetings.transcription_requests(), IsEmpty());
    EXPECT_EQ(world.upload.uploads().size(), 1u);
    LocalMeeting stored = world.load(m.id);
    EXPECT_EQ(stored.transcript, m.transcript);
    EXPECT_EQ(stored.transcript_engine, "whisper.cpp:small.en");
    EXPECT_EQ(stored.remote_id, FakeMeetingUpload::remote_id_for(m.id));
    EXPECT_EQ(stored.error, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(world.mic(m.id)));
}

// One row of the failure table. arrange may be null and runs after the recordings are written but
// before the run starts; error is the exact text the stored record must hold.
struct FailureCase {
    std::string name;
    state::Mode mode;
    bool mic;
    bool system;
    std::function<void(PipelineWorld&)> arrange;
    std::string error;
};

// Lets gtest print a case by its name rather than by its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PipelineFailure : public Pipeline, public ::testing::WithParamInterface<FailureCase> {};

// Every row expects the same shape: a Transcribing event then a Failed one with running already
// false, no transcript, no upload, and the recordings exactly as written.
TEST_P(PipelineFailure, EndsFailedWithTheText) {
    const FailureCase& c = GetParam();
    LocalMeeting m = with_recordings(c.mode, c.mic, c.system);
    if (c.arrange) c.arrange(world);
    run(m.id, 2);
    auto events = world.app.events_for(m.id);
    EXPECT_THAT(statuses(events), ElementsAre(MeetingStatus::Transcribing, MeetingStatus::Failed));
    EXPECT_THAT(running_flags(events), ElementsAre(true, false));
    LocalMeeting stored = world.load(m.id);
    EXPECT_EQ(stored.status, MeetingStatus::Failed);
    EXPECT_EQ(stored.error, c.error);
    EXPECT_THAT(stored.transcript, IsEmpty());
    EXPECT_THAT(world.upload.uploads(), IsEmpty());
    // Nothing is removed by a failed run.
    EXPECT_EQ(std::filesystem::exists(world.mic(m.id)), c.mic);
    EXPECT_EQ(std::filesystem::exists(world.system(m.id)), c.system);
}

// The Private rows use no installed model, so model_missing gets the fake repository's 404 and
// model_unknown is refused before any download. The row name also becomes the test name through
// the last lambda.
INSTANTIATE_TEST_SUITE_P(
    Table, PipelineFailure,
    ::testing::Values(
        FailureCase{"no_audio_standard", state::Mode::Standard, false, false, nullptr,
                    "the recording's audio is gone; it cannot be transcribed"},
        FailureCase{"no_audio_private", state::Mode::Private, false, false, nullptr,
                    "the recording's audio is gone; it cannot be transcribed"},
        FailureCase{"not_signed_in", state::Mode::Standard, true, true,
                    [](PipelineWorld& w) { w.state->tokens.reset(); }, "not signed in"},
        FailureCase{"transcription_refused", state::Mode::Standard, true, true,
                    [](PipelineWorld& w) {
                        // The microphone request succeeds and the system request gets a 502 with
                        // an HTML body; the expected error is the status followed by null where a
                        // JSON body would be.
                        w.meetings.queue_transcription_reply(200, segments_reply({{1.0, 2.0, "fine"}}));
                        w.meetings.queue_transcription_reply(502, "<html>bad gateway</html>", "text/html");
                    },
                    "502: null"},
        FailureCase{"model_missing", state::Mode::Private, true, true, nullptr,
                    "model download failed: 404 Not Found"},
        FailureCase{"model_unknown", state::Mode::Private, true, true,
                    [](PipelineWorld& w) { w.set_settings(state::Settings{.local_model = "Base.en"}); },
                    "unknown model Base.en"}),
    [](const auto& info) { return info.param.name; });

// No record exists for this id: the run emits one event with no status and running false, and
// creates no folder for it.
TEST_F(Pipeline, AnIdThatDoesNotLoadGetsOneEventAndNoWrite) {
    const std::string id = "9b2c4a1e-8f3d-4e5a-b6c7-d8e9f0a1b2c3";
    run(id, 1);
    auto events = world.app.events_for(id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, std::nullopt);
    EXPECT_FALSE(events[0].running);
    EXPECT_FALSE(std::filesystem::exists(world.folder(id)));
}

TEST_F(Pipeline, PrivateRunTranscribesOnThisComputerWithTheSettingsModel) {
    // Recorded in private mode with base.en; the settings now say standard and tiny.en.
    world.install_model("tiny.en");
    world.set_settings(state::Settings{.mode = state::Mode::Standard, .local_model = "tiny.en", .keep_audio = true});
    LocalMeeting m = world.add_meeting(state::Mode::Private, MeetingStatus::Transcribing);
    // Real speech is needed here because the real whisper.cpp transcribes it.
    write_speech_wav(world.mic(m.id), {"Good morning everyone, can you hear me?"}, 0.5);
    write_speech_wav(world.system(m.id), {"Yes, we can hear you fine.", "Let us begin."}, 0.5);
    run(m.id, 3);

    EXPECT_THAT(statuses(world.app.events_for(m.id)),
                ElementsAre(MeetingStatus::Transcribing, MeetingStatus::Sending, MeetingStatus::Sent));
    LocalMeeting stored = world.load(m.id);
    EXPECT_EQ(stored.status, MeetingStatus::Sent) << stored.error.value_or("");
    EXPECT_EQ(stored.transcript_engine, "whisper.cpp:tiny.en");
    // The model's words are not fixed, so the loop checks properties of each line instead: a known
    // speaker label, trimmed text, no junk text, and starts that never go backwards.
    for (std::size_t i = 0; i < stored.transcript.size(); ++i) {
        const Segment& s = stored.transcript[i];
        EXPECT_TRUE(s.speaker == "me" || s.speaker == "others") << s.speaker;
        EXPECT_EQ(s.text, util::trim_white_space(s.text));
        EXPECT_FALSE(pipeline::is_junk_text(s.text)) << s.text;
        if (i > 0) {
            EXPECT_LE(stored.transcript[i - 1].start, s.start);
        }
    }
    // The audio never left the computer: the only request was the upload.
    EXPECT_THAT(world.meetings.transcription_requests(), IsEmpty());
    // Each logged request, up to the 100 read back, must be the meetings upload and must carry no
    // audio.
    for (const auto& line : netlog::read_network_log(world.state->net_log.path, 100)) {
        EXPECT_EQ(line["path"], "/api/desktop/meetings");
        EXPECT_EQ(line["carriesAudio"], false);
    }
    ASSERT_EQ(world.upload.uploads().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(world.mic(m.id)));  // keepAudio
}

TEST_F(Pipeline, PrivateRunHandsTheLanguageSettingToWhisper) {
    // A multilingual model, whose output the language changes.
    WhisperModelDims multilingual;
    multilingual.n_vocab = 51865;
    // base.en is installed with the dimensions set on multilingual.
    world.install_model("base.en", multilingual);
    world.set_settings(state::Settings{.language = "de"});
    LocalMeeting m = world.add_meeting(state::Mode::Private, MeetingStatus::Transcribing);
    write_speech_wav(world.mic(m.id), {"Good morning everyone, can you hear me?"}, 0.5);
    write_speech_wav(world.system(m.id), {"Yes, we can hear you fine.", "Let us begin."}, 0.5);

    const auto model = transcribe::model_path(world.state->data_dir, "base.en").value();
    // Runs local transcription on both tracks directly in the given language and cleans the result
    // the way a run would, to build the transcript the run should store.
    auto transcript_in = [&](const std::string& language) {
        auto mic = transcribe::transcribe_local(model, world.mic(m.id), language, {0.0f});
        auto system = transcribe::transcribe_local(model, world.system(m.id), language, {0.0f});
        EXPECT_TRUE(mic.ok() && system.ok());
        return pipeline::clean_transcript(mic.value(), system.value());
    };
    const auto german = transcript_in("de");
    ASSERT_FALSE(german.empty());
    // Unless the two languages give different transcripts, matching the "de" one below would not
    // show that the setting reached whisper.
    ASSERT_NE(german, transcript_in("en")) << "the language would not show";

    run(m.id, 3);
    LocalMeeting stored = world.load(m.id);
    EXPECT_EQ(stored.status, MeetingStatus::Sent) << stored.error.value_or("");
    EXPECT_EQ(stored.transcript, german);
}

TEST_F(Pipeline, PrivateWithOnlyTheSystemAudioFailsOnTheMissingMicrophone) {
    world.install_model("base.en");
    LocalMeeting m = with_recordings(state::Mode::Private, /*mic=*/false);
    // The expected error comes from transcribing the missing microphone file directly, so the
    // run's stored text is compared against that call's full_text rather than a fixed string.
    auto expected = transcribe::transcribe_local(transcribe::model_path(world.state->data_dir, "base.en").value(),
                                                 world.mic(m.id), "en");
    ASSERT_FALSE(expected);
    run(m.id, 2);
    EXPECT_EQ(world.load(m.id).error, expected.error().full_text());
}

TEST_F(Pipeline, AnEmptyTranscriptIsSentWithTheAudioKeptAndTranscribedAgainNextTime) {
    LocalMeeting m = with_recordings(state::Mode::Standard);
    // set_transcription_reply answers every request the same way, unlike the queued replies above,
    // so both tracks come back empty.
    world.meetings.set_transcription_reply(200, segments_reply({}));
    run(m.id, 3);
    LocalMeeting stored = world.load(m.id);
    EXPECT_EQ(stored.status, MeetingStatus::Sent);
    EXPECT_THAT(stored.transcript, IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(world.mic(m.id)));
    EXPECT_TRUE(std::filesystem::exists(world.system(m.id)));

    // A stored empty transcript counts as none: a retry transcribes again.
    world.meetings.set_transcription_reply(200, segments_reply({{1.0, 2.0, "Now it worked"}}));
    // Event and request counts add up across runs: three events and two requests each, so six
    // events and four requests after the second run.
    run(m.id, 6);
    EXPECT_EQ(world.meetings.transcription_requests().size(), 4u);
    stored = world.load(m.id);
    EXPECT_EQ(stored.status, MeetingStatus::Sent);
    // The same line on both tracks: the microphone's is the echo.
    EXPECT_THAT(stored.transcript, ElementsAre(Segment{"others", 1.0, 2.0, "Now it worked"}));
    EXPECT_FALSE(std::filesystem::exists(world.mic(m.id)));
}

TEST_F(Pipeline, AFailedUploadKeepsTheTranscriptAndARetryOnTheEventOnlySends) {
    LocalMeeting m = with_recordings(state::Mode::Standard);
    world.meetings.queue_transcription_reply(200, segments_reply({{3.0, 4.0, "From me"}}));
    world.meetings.queue_transcription_reply(200, segments_reply({{1.0, 2.0, "From them"}}));
    // Every upload gets a 503 until the reply is cleared; the stored error reads 503: "try later",
    // the body's error field after the status.
    world.upload.set_reply(FakeMeetingUpload::Reply{503, R"({"error":"try later"})"});
    bool retried = false;
    // The handler runs on the first Failed event. It checks the saved record, clears the upload
    // reply and starts a new run from inside the event; this works because the meeting is already
    // out of the running set by then.
    world.app.on_event([&](const SeenEvent& e) {
        if (e.status == MeetingStatus::Failed && !retried) {
            retried = true;
            EXPECT_EQ(e.error, R"(503: "try later")");
            // What the page does on this event: the record shows the failure.
            LocalMeeting failed = world.load(m.id);
            EXPECT_EQ(failed.transcript.size(), 2u);
            EXPECT_EQ(failed.transcript_engine, "whisper:corvath-plane");
            world.upload.set_reply(std::nullopt);
            start(m.id);
        }
    });
    start(m.id);
    // Five events across both runs. The two transcription requests show the retry only sent.
    wait(m.id, 5);

    EXPECT_THAT(statuses(world.app.events_for(m.id)),
                ElementsAre(MeetingStatus::Transcribing, MeetingStatus::Sending, MeetingStatus::Failed,
                            MeetingStatus::Sending, MeetingStatus::Sent));
    EXPECT_EQ(world.meetings.transcription_requests().size(), 2u);
    EXPECT_EQ(world.upload.uploads().size(), 2u);
    LocalMeeting stored = world.load(m.id);
    EXPECT_EQ(stored.status, MeetingStatus::Sent);
    EXPECT_EQ(stored.error, std::nullopt);
    // Ordered by start: 1.0 from the system track before 3.0 from the microphone.
    EXPECT_THAT(stored.transcript, ElementsAre(Segment{"others", 1.0, 2.0, "From them"},
                                               Segment{"me", 3.0, 4.0, "From me"}));
}

TEST_F(Pipeline, AStartDuringARunDoesNothing) {
    LocalMeeting m = with_recordings(state::Mode::Standard);
    // The first transcribe request is held by the server until release_stalls, which keeps the
    // first run busy.
    world.server.stall_next("/api/desktop/transcribe");
    start(m.id);
    // Polls for up to about ten seconds until the held request arrives, so the extra starts below
    // surely land during the run.
    for (int i = 0; i < 10000 && world.server.stalled() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(world.server.stalled(), 1);
    // Both extra starts must do nothing, which the counts below check: still three events, two
    // requests and one upload.
    start(m.id);
    start(m.id);
    EXPECT_TRUE(world.state->running_meetings.contains(m.id));
    world.server.release_stalls();
    wait(m.id, 3);
    // Give a second run, had one started, the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    EXPECT_THAT(statuses(world.app.events_for(m.id)),
                ElementsAre(MeetingStatus::Transcribing, MeetingStatus::Sending, MeetingStatus::Sent));
    EXPECT_EQ(world.meetings.transcription_requests().size(), 2u);
    EXPECT_EQ(world.upload.uploads().size(), 1u);
}

TEST_F(Pipeline, ARunThatThrowsEndsFailedAndLetsTheNextRunIn) {
    LocalMeeting m = with_recordings(state::Mode::Standard);
    // The shell throws on the run's first event. The run still ends with one Failed event whose
    // error has the pipeline's prefix, and it leaves the running set.
    world.app.throw_next(1);  // the run's first event
    run(m.id, 1);
    auto events = world.app.events_for(m.id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, MeetingStatus::Failed);
    EXPECT_EQ(events[0].error, "the pipeline stopped unexpectedly: the shell fell over");
    EXPECT_FALSE(events[0].running);

    // Four events in all: the one from the failed run plus three from this run, which ends Sent.
    run(m.id, 4);
    EXPECT_EQ(world.load(m.id).status, MeetingStatus::Sent);
}

TEST_F(Pipeline, ASaveThatFailsEndsTheRunWithoutWriting) {
    LocalMeeting m = with_recordings(state::Mode::Standard);
    const std::string before = read_file(world.folder(m.id) / "meeting.json");
    {
        // While this object lives the run's save fails, so the run ends after its one event.
        NoFileGrowth no_growth;
        run(m.id, 1);
    }

    auto events = world.app.events_for(m.id);
    ASSERT_EQ(events.size(), 1u);
    // The event carries the status loaded from disk. meeting.json is unchanged byte for byte, and
    // no transcription request was made, so the run stopped before transcribing.
    EXPECT_EQ(events[0].status, MeetingStatus::Transcribing);  // the record as it was
    EXPECT_EQ(read_file(world.folder(m.id) / "meeting.json"), before);
    EXPECT_THAT(world.meetings.transcription_requests(), IsEmpty());
}

}  // namespace
}  // namespace tolvan::test
