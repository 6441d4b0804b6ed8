// A signed-in user records a call: a calendar call comes due and is announced
// once, with the consent dialog; a call started from the tray records speech
// played into both the system output and the microphone feed, shows live
// levels, and is stopped from the page, leaving two readable recordings.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <optional>
#include <thread>

#include "e2e/calendar_time.h"
#include "e2e/e2e_fixture.h"
#include "e2e/tray.h"
#include "meeting/store.h"
#include "state/settings.h"
#include "support/wav_fixture.h"
#include "support/wav_reader.h"
#include "transcribe/wav_reader.h"

namespace tolvan::e2e {
namespace {

using nlohmann::json;

class Recording : public SignedInE2e {
protected:
    void SetUp() override {
        SignedInE2e::SetUp();
        // Keep the audio, so the recordings can be read whatever the pipeline does next.
        state::Settings settings = state::default_settings();
        settings.keep_audio = true;
        sign_in(settings);
    }

    // The calendar answers with these events, Google-shaped.
    void serve_calendar(json events) {
        services.calendar.get(kCalendarPath, [events](const httplib::Request&, httplib::Response& res) {
            res.set_content(json{{"events", events}}.dump(), "application/json");
        });
    }
};

TEST_F(Recording, ADueCalendarCallIsAnnouncedOnceWithTheConsentDialog) {
    const auto now = std::chrono::system_clock::now();
    serve_calendar(json::array({{{"id", "due-1"},
                                 {"summary", "Budget check-in"},
                                 {"start", {{"dateTime", rfc3339(now + std::chrono::seconds(50))}}},
                                 {"end", {{"dateTime", rfc3339(now + std::chrono::minutes(30))}}},
                                 {"hangoutLink", "https://meet.google.com/abc-defg-hij"}}}));
    NotificationWatch notifications(home);
    start_signed_in();
    if (HasFatalFailure()) return;
    auto upcoming = app->invoke("upcoming_events");
    ASSERT_FALSE(command_unknown(upcoming, "upcoming_events")) << upcoming.second.dump();
    // The reminder loop's first pass is 30 s after start.
    ASSERT_TRUE(app->wait_for("form[data-form='consent']", 50s)) << app->stderr_text();
    auto title = app->execute("return document.querySelector(\"input[name='title']\").value;");
    ASSERT_TRUE(title);
    EXPECT_EQ(*title, "Budget check-in");
    // One notification, and the calendar read with the stored token.
    ASSERT_TRUE(notifications.wait_for("Budget check-in", 5s)) << notifications.text();
    auto calls = services.calendar.requests_to(kCalendarPath);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().header("authorization"), "Bearer " + access_token);
    auto shot = app->screenshot_to(screenshot_file("due-call-consent"));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->has_content());
    EXPECT_EQ(notifications.count("Budget check-in"), 1) << notifications.text();
}

TEST_F(Recording, SpeechOnBothSidesIsRecordedAndStoppedFromThePage) {
    serve_calendar(json::array());
    ServicedTray tray;
    ASSERT_TRUE(tray.ok());
    start_signed_in();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app->wait_for("button[data-act='record']", 20s)) << app->stderr_text();

    // "Record a call…" from the tray opens the consent dialog in the page.
    ASSERT_TRUE(tray.wait_for_item(app->pid(), 20s));
    auto entries = tray.menu();
    ASSERT_EQ(entries.size(), 4u);
    ASSERT_TRUE(tray.click(entries[1].id));
    ASSERT_TRUE(app->wait_for("form[data-form='consent']", 10s)) << app->stderr_text();
    ASSERT_TRUE(app->execute("document.querySelector(\"input[name='title']\").value = 'Supplier call'; return true;"));
    ASSERT_TRUE(app->click("input[name='told']"));
    ASSERT_TRUE(app->click("form[data-form='consent'] button[type='submit']"));
    ASSERT_TRUE(app->wait_for("button[data-act='stop']", 20s)) << app->text("#app").value_or("") << app->stderr_text();

    // The dot pulses in the real window, through the redraws of every 500 ms:
    // two readings 0.6 s apart (half its period) differ, as its opacity half a
    // period on is the mirror image (1 against 0.3 at the ends). A pair whose
    // gap the busy machine stretched far past that is taken again.
    std::optional<json> pulse;
    for (int attempt = 0; attempt < 3; ++attempt) {
        pulse = app->execute_async(
            "const done = arguments[arguments.length - 1];"
            "const read = () => { const d = document.querySelector('#app .rec-dot');"
            "  return d ? Number(getComputedStyle(d).opacity) : null; };"
            "const first = read(); const t0 = performance.now();"
            "setTimeout(() => done([first, read(), performance.now() - t0]), 600);");
        ASSERT_TRUE(pulse && pulse->is_array() && pulse->size() == 3) << (pulse ? pulse->dump() : "no reply");
        if (std::abs((*pulse)[2].get<double>() - 600) < 90) break;
    }
    ASSERT_TRUE((*pulse)[0].is_number() && (*pulse)[1].is_number()) << pulse->dump();
    EXPECT_NE((*pulse)[0].get<double>(), (*pulse)[1].get<double>()) << "the dot does not pulse: " << pulse->dump();

    // Speech into the call's output and into the microphone, at the same time.
    const auto speech = home.file("speech.wav");
    test::write_speech_wav(speech, {"the quarterly numbers look good", "we ship the release on friday"}, 0.5);
    test::ChildProcess system_side({{"/usr/bin/paplay", "--device=sysout", speech.string()}, {}, {}, {}, {}});
    test::ChildProcess mic_side({{"/usr/bin/paplay", "--device=micfeed", speech.string()}, {}, {}, {}, {}});
    double mic_peak = 0, system_peak = 0;
    poll(
        [&] {
            auto levels = app->invoke("levels");
            if (levels.first == "ok" && levels.second.is_object()) {
                mic_peak = std::max(mic_peak, levels.second.value("mic", 0.0));
                system_peak = std::max(system_peak, levels.second.value("system", 0.0));
            }
            return !system_side.running() && !mic_side.running();
        },
        30s);
    EXPECT_GT(mic_peak, 0.0);
    EXPECT_GT(system_peak, 0.0);
    auto shot = app->screenshot_to(screenshot_file("recording"));
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->has_content());

    stop_from_the_page();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(poll([&] { return !app->find("button[data-act='stop']"); }, 10s)) << "the recording screen stayed";

    auto meetings = meeting::list_local_meetings(home.meetings_dir());
    ASSERT_EQ(meetings.size(), 1u);
    const auto& m = meetings[0];
    EXPECT_EQ(m.title, "Supplier call");
    EXPECT_NE(m.status, meeting::MeetingStatus::Recording);
    EXPECT_TRUE(m.ended_at);
    EXPECT_TRUE(m.consent.announced);
    for (const char* name : {"mic.wav", "system.wav"}) {
        const auto file = home.meetings_dir() / m.id / name;
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        auto wav = test::read_wav(file);
        EXPECT_EQ(wav.sample_rate, 16000u) << name;
        EXPECT_EQ(wav.channels, 1u) << name;
        EXPECT_EQ(wav.bits, 16u) << name;
        EXPECT_EQ(wav.data_size, wav.samples.size() * 2) << name;
        EXPECT_GT(wav.samples.size(), 16000u * 2) << name;
        EXPECT_GT(test::rms(wav.samples, 0, wav.samples.size()), 0.005) << name << ": silence";
    }
}

}  // namespace
}  // namespace tolvan::e2e

namespace tolvan::e2e {
namespace {

TEST_F(Recording, KilledInItsFirstSecondBothRecordingsStillOpen) {
    // Before the first one-second checkpoint nothing but the header is on
    // disk; it must be there from the start, or the files are 0 bytes that no
    // player (nor the program's own reader) opens.
    serve_calendar(json::array());
    start_signed_in();
    if (IsSkipped() || HasFatalFailure()) return;
    auto reply = app->invoke("start_recording", json{{"args", {{"title", "Very short call"}, {"consentConfirmed", true}}}});
    ASSERT_EQ(reply.first, "ok") << reply.second.dump() << app->stderr_text();
    ASSERT_TRUE(reply.second.is_string());
    std::this_thread::sleep_for(300ms);
    app->kill(SIGKILL);
    ASSERT_TRUE(app->wait_gone(10s));

    const std::string id = reply.second.get<std::string>();
    for (const char* name : {"mic.wav", "system.wav"}) {
        SCOPED_TRACE(name);
        const auto file = home.meetings_dir() / id / name;
        test::WavFile wav;
        ASSERT_NO_THROW(wav = test::read_wav(file));
        EXPECT_EQ(wav.riff, "RIFF");
        EXPECT_EQ(wav.wave, "WAVE");
        EXPECT_EQ(wav.fmt, "fmt ");
        EXPECT_EQ(wav.format, 1u);
        EXPECT_EQ(wav.channels, 1u);
        EXPECT_EQ(wav.sample_rate, 16000u);
        EXPECT_EQ(wav.bits, 16u);
        EXPECT_EQ(wav.data_tag, "data");
        EXPECT_LE(wav.data_size, wav.samples.size() * 2);
        // Read as the program reads a recording cut off by a crash: zero or more samples.
        auto read = transcribe::read_wav(file);
        ASSERT_TRUE(read.ok()) << read.error().full_text();
        EXPECT_EQ(read->format.sample_rate, 16000u);
        EXPECT_EQ(read->samples.size(), wav.samples.size());
    }
}

TEST_F(Recording, KilledWhileRecordingTheMeetingIsFailedAtTheNextStartWithItsAudio) {
    serve_calendar(json::array());
    start_signed_in();
    if (HasFatalFailure()) return;
    record_from_the_page("Cut-off call");
    if (HasFatalFailure()) return;
    auto recording = meeting::list_local_meetings(home.meetings_dir());
    ASSERT_EQ(recording.size(), 1u);
    const std::string id = recording[0].id;

    // A null sink's monitor delivers nothing for a moment after a stream joins
    // it, so the clock starts once both headers say a first second is written.
    auto header_seconds = [&](const char* name) {
        try {
            return test::read_wav(home.meetings_dir() / id / name).data_size / 32000.0;
        } catch (const std::exception&) {
            return 0.0;
        }
    };
    ASSERT_TRUE(poll([&] { return header_seconds("mic.wav") >= 1.0 && header_seconds("system.wav") >= 1.0; }, 30s));
    const auto first_second = std::chrono::steady_clock::now();
    const auto speech = home.file("speech.wav");
    test::write_speech_wav(speech, {"this call ends abruptly"}, 0.3);
    test::ChildProcess mic_side({{"/usr/bin/paplay", "--device=micfeed", speech.string()}, {}, {}, {}, {}});
    (void)mic_side.wait(15s);
    std::this_thread::sleep_for(1s);
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_second).count();
    app->kill(SIGKILL);
    ASSERT_TRUE(app->wait_gone(10s));

    auto meetings = meeting::list_local_meetings(home.meetings_dir());
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].status, meeting::MeetingStatus::Recording);
    // Both recordings are readable, by their headers alone, up to within a
    // second of the kill: the first second plus what came since, less that one
    // second (and a little slack for the sound server's delivery in fragments).
    for (const char* name : {"mic.wav", "system.wav"}) {
        auto wav = test::read_wav(home.meetings_dir() / id / name);
        EXPECT_EQ(wav.riff, "RIFF") << name;
        EXPECT_EQ(wav.sample_rate, 16000u) << name;
        EXPECT_EQ(wav.riff_size, wav.data_size + 36) << name;
        EXPECT_LE(wav.data_size, wav.samples.size() * 2) << name;
        EXPECT_GE(wav.data_size / 32000.0, 1.0 + since - 1.0 - 0.25) << name;
    }

    // The next start marks it failed, and says why.
    start_app({}, "second");
    ASSERT_TRUE(started);
    ASSERT_TRUE(poll(
        [&] {
            auto m = meeting::load_meeting(home.meetings_dir(), id);
            return m && m->status == meeting::MeetingStatus::Failed;
        },
        20s))
        << app->stderr_text();
    auto m = meeting::load_meeting(home.meetings_dir(), id);
    EXPECT_EQ(m->error, "Tolvan Meet closed while this was recording, so the audio is incomplete.");
    EXPECT_TRUE(std::filesystem::exists(home.meetings_dir() / id / "mic.wav"));
    EXPECT_TRUE(std::filesystem::exists(home.meetings_dir() / id / "system.wav"));
}

}  // namespace
}  // namespace tolvan::e2e
