// A whole recording in the test session: the real shell with its tray in this
// process, the private PulseAudio, start_recording, speech played into the
// microphone's feed and into the speakers while the meters are read, and
// "Stop recording" chosen from the tray menu over D-Bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands/recording.h"
#include "fixtures/services/identity.h"
#include "integration/shell/shell_fixture.h"
#include "integration/shell/tray_host.h"
#include "lib/setup.h"
#include "platform/secrets/memory_store.h"
#include "support/child_process.h"
#include "support/wav_reader.h"
#include "util/runtime.h"

namespace tolvan::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using platform::shell::GtkApp;

bool in_test_env() {
    const char* v = std::getenv("TOLVAN_IN_TEST_ENV");
    return v && std::string(v) == "inner" && std::getenv("PULSE_SERVER") && std::getenv("DISPLAY");
}

// The programs are named by their full paths (the child is started without a
// search of PATH).
int run(std::vector<std::string> argv) {
    test::ChildProcess child({std::move(argv), {}, {}, {}, {}});
    auto status = child.wait(60s);
    return status ? *status : -1;
}

struct Meters {
    float mic = 0.0f;
    float system = 0.0f;
};

// The meters as the page's `levels` reads them: under the recording lock.
Meters read_meters(state::AppState& state) {
    std::lock_guard lock(state.recording_lock);
    if (!state.recording) return {};
    return {state.recording->capture.mic_level->load(), state.recording->capture.system_level->load()};
}

// Plays the file into a device until paplay ends; the highest level of each
// meter meanwhile.
Meters play(const fs::path& wav, const std::string& device, state::AppState& state) {
    test::ChildProcess paplay({{"/usr/bin/paplay", "--device=" + device, wav.string()}, {}, {}, {}, {}});
    Meters top;
    const auto give_up = Clock::now() + 30s;  // a safety net; the speech lasts about two seconds
    while (paplay.running() && Clock::now() < give_up) {
        const Meters now = read_meters(state);
        top.mic = std::max(top.mic, now.mic);
        top.system = std::max(top.system, now.system);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(paplay.wait(1s), 0) << "paplay into " << device;
    return top;
}

std::uint32_t header_data_size(const fs::path& p) {
    try {
        return test::read_wav(p).data_size;
    } catch (const std::exception&) {
        return 0;
    }
}

// A null sink idle at its default latency delivers nothing for up to two
// seconds after a stream joins its monitor; the speech is played once both
// recordings hold their first second.
void wait_first_second(const fs::path& p) {
    const auto give_up = Clock::now() + 20s;  // a safety net
    while (header_data_size(p) < 32000 && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
    EXPECT_GE(header_data_size(p), 32000u) << p;
}

double loudest(const test::WavFile& w) {
    double best = 0.0;
    for (std::size_t at = 0; at + 800 <= w.samples.size(); at += 400)
        best = std::max(best, test::rms(w.samples, at, at + 800));
    return best;
}

void expect_finished_recording(const fs::path& p) {
    auto w = test::read_wav(p);
    EXPECT_EQ(w.sample_rate, 16000u) << p;
    EXPECT_EQ(w.channels, 1) << p;
    EXPECT_EQ(w.bits, 16) << p;
    EXPECT_EQ(w.riff_size, w.file_size - 8) << p;
    EXPECT_EQ(w.data_size, w.file_size - 44) << p;
    EXPECT_GT(w.data_size, 32000u) << p;
    EXPECT_GT(loudest(w), 0.02) << p;  // the speech is in it
}

TEST(RecordingReal, SpeechIsRecordedAndTheTrayStopsIt) {
    if (!in_test_env()) GTEST_SKIP() << "needs the private session of scripts/with-test-env";
    test::PrivateXdg xdg;  // before GLib reads the folders
    test::TempDir dir;
    const auto speech = dir / "speech.wav";
    ASSERT_EQ(run({"/usr/bin/espeak-ng", "-w", speech.string(), "One two three four five."}), 0);

    test::TrayHost tray;  // before the tray, so that it registers here
    ASSERT_TRUE(tray.ok()) << "could not own org.kde.StatusNotifierWatcher";
    GtkApp::Options options;
    options.context = test::fixture_context();
    options.setup = [](platform::shell::App& app) {
        // Signed in: the keyring item holds tokens that name a user.
        state::Tokens tokens{test::make_access_token({{"zunoId", "zu-1"}}), std::nullopt, 4102444800};
        return lib::setup_with(app, state::BuildConfig::from_build(),
                               std::make_unique<platform::secrets::MemoryStore>(state::tokens_json(tokens)));
    };
    auto created = GtkApp::create(std::move(options));
    ASSERT_TRUE(created) << created.error().full_text();
    std::unique_ptr<GtkApp> app = std::move(*created);
    ASSERT_TRUE(app->start());
    auto state = app->state<state::AppState>();
    ASSERT_TRUE(state);
    ASSERT_TRUE(tray.wait_for_item(::getpid(), 20s));

    // Start, on the machine's audio.
    auto started = util::Runtime::process().block_on(start_recording(
        *state, *app, json{{"args", {{"title", "Real call"}, {"consentConfirmed", true}}}}));
    ASSERT_TRUE(started.ok()) << started.error().full_text();
    const std::string id = started->get<std::string>();
    const auto folder = state->meetings_dir / id;
    EXPECT_EQ(meeting::load_meeting(state->meetings_dir, id)->status, meeting::MeetingStatus::Recording);
    wait_first_second(folder / "mic.wav");
    wait_first_second(folder / "system.wav");

    // Each meter rises while its side speaks.
    const Meters at_mic = play(speech, "micfeed", *state);
    const Meters at_system = play(speech, "sysout", *state);
    EXPECT_GT(at_mic.mic, 0.01f);
    EXPECT_LT(at_mic.system, 0.001f);
    EXPECT_GT(at_system.system, 0.01f);
    EXPECT_LT(at_system.mic, 0.001f);

    // "Stop recording" from the tray menu. The menu is served on this thread's
    // loop, so the D-Bus side runs on another thread while this one pumps.
    auto clicked = std::async(std::launch::async, [&tray] {
        for (const auto& entry : tray.menu())
            if (entry.label == "Stop recording") return tray.click(entry.id);
        return false;
    });
    auto stopped = [&] {
        std::lock_guard lock(state->recording_lock);
        return !state->recording;
    };
    ASSERT_TRUE(app->pump_until([&] { return clicked.wait_for(0s) == std::future_status::ready && stopped(); },
                                60s));
    EXPECT_TRUE(clicked.get());

    // Both files are finished before the meeting is handed to its pipeline.
    expect_finished_recording(folder / "mic.wav");
    expect_finished_recording(folder / "system.wav");

    // The pipeline run it started ends before the app goes; with no model to
    // be had here it leaves the meeting failed with its audio.
    ASSERT_TRUE(app->pump_until([&] { return !state->running_meetings.contains(id); }, 60s));
    auto m = meeting::load_meeting(state->meetings_dir, id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, "Real call");
    EXPECT_NE(m->status, meeting::MeetingStatus::Recording);
    EXPECT_TRUE(m->ended_at);
    expect_finished_recording(folder / "mic.wav");
    expect_finished_recording(folder / "system.wav");
    EXPECT_FALSE(state->starting.load());
}

}  // namespace
}  // namespace tolvan::commands
