// The capture thread on the scripted backend: its report, every start
// failure with the files it leaves, stop, release and the order of closing.
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/audio/scripted_backend.h"
#include "support/temp_dir.h"
#include "support/wav_reader.h"

namespace tolvan::capture {
namespace {

namespace audio = platform::audio;
using audio::OutputType;
using audio::SampleFormat;
using audio::ScriptedAudio;
using Step = ScriptedAudio::Step;
using test::read_wav;
using test::TempDir;

// A safety net only: the thread ends within milliseconds.
constexpr std::chrono::seconds kThreadEnd{20};

// A finished recording with no audio: only the 44-byte header, whose RIFF size is the file size
// less 8 (36) and whose data size is 0. It shows the header is written out even when no sample
// ever arrived.
void expect_empty_recording(const std::filesystem::path& p) {
    auto w = read_wav(p);
    EXPECT_EQ(w.file_size, 44u) << p;
    EXPECT_EQ(w.riff_size, 36u) << p;
    EXPECT_EQ(w.data_size, 0u) << p;
}

// Gives steps.size() when the step is absent, so in EXPECT_LT a missing step sorts after every
// present one and fails the check.
std::size_t index_of(const std::vector<std::string>& steps, const std::string& step) {
    auto it = std::find(steps.begin(), steps.end(), step);
    return it == steps.end() ? steps.size() : static_cast<std::size_t>(it - steps.begin());
}

bool has(const std::vector<std::string>& steps, const std::string& step) {
    return index_of(steps, step) != steps.size();
}

// With a 48 kHz stereo input each 10 ms mic block is 960 values and each system block 480 mono
// values; both files come out with 160 samples per block.
TEST(Capture, RecordsBothSourcesUntilStopped) {
    TempDir dir;
    ScriptedAudio::Script script;
    script.input_config = {48000, 2, SampleFormat::F32};
    auto audio = std::make_shared<ScriptedAudio>(script);
    auto started = start_capture(dir / "meeting", audio->backend());
    ASSERT_TRUE(started.ok()) << started.error().full_text();
    CaptureHandle handle = std::move(started).value();
    EXPECT_EQ(handle.mic_level->load(), 0.0f);
    EXPECT_EQ(handle.system_level->load(), 0.0f);

    // Blocks of 10 ms: 960 stereo samples, 480 system samples.
    std::vector<float> mic(960, 0.5f);
    // The two sources get different block counts, so a file holding the other source's audio would
    // show the wrong size.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(audio->push_mic(std::span<const float>(mic)));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(audio->push_system(OutputType::Audio,
                                       std::vector<std::vector<float>>{std::vector<float>(480, -0.25f)}));
    // Each level holds the last block's root mean square: a constant 0.5 gives 0.5 and a constant
    // -0.25 gives 0.25, so the level has no sign.
    EXPECT_EQ(handle.mic_level->load(), 0.5f);
    EXPECT_EQ(handle.system_level->load(), 0.25f);

    // The streams are opened on the capture thread, microphone first.
    for (const auto& call : audio->calls()) EXPECT_EQ(call.thread, "tolvan-capture") << call.step;
    auto steps = audio->steps();
    // "play" starts the microphone and "system_audio_content" is the first system-audio step.
    EXPECT_LT(index_of(steps, "play"), index_of(steps, "system_audio_content"));

    // The handle is moved into stop_capture, so a copy of the level pointer is kept; after
    // stopping it still holds the last block's level rather than a reset value.
    auto mic_level = handle.mic_level;
    ASSERT_TRUE(stop_capture(std::move(handle)).ok());

    // Microphone closed first, then the system audio stopped and released.
    steps = audio->steps();
    // The last three steps give the closing order.
    const std::vector<std::string> tail(steps.end() - 3, steps.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"close_input_stream", "stop", "release_system_stream"}));
    // The microphone stream is gone after stop, so the backend takes no more blocks.
    EXPECT_FALSE(audio->push_mic(std::span<const float>(mic)));
    EXPECT_EQ(mic_level->load(), 0.5f);

    auto m = read_wav(dir / "meeting" / "mic.wav");
    // 50 blocks × 160 samples × 2 bytes = 16000 bytes; 0.5 × 32767 = 16383.5, truncated to 16383.
    EXPECT_EQ(m.data_size, 50u * 160u * 2u);
    EXPECT_EQ(m.riff_size, m.file_size - 8);
    for (auto s : m.samples) EXPECT_EQ(s, 16383);
    auto s = read_wav(dir / "meeting" / "system.wav");
    EXPECT_EQ(s.data_size, 100u * 160u * 2u);
    // The data runs to the end of the file right after the 44-byte header.
    EXPECT_EQ(s.data_size, s.file_size - 44);
    // -0.25 × 32767 = -8191.75, truncated toward zero to -8191.
    for (auto v : s.samples) EXPECT_EQ(v, -8191);
}

// Even with no audio both files exist and carry a finished header.
TEST(Capture, StopRightAfterStartLeavesTwoEmptyRecordings) {
    TempDir dir;
    auto audio = std::make_shared<ScriptedAudio>(ScriptedAudio::Script{});
    auto started = start_capture(dir / "m", audio->backend());
    ASSERT_TRUE(started.ok());
    ASSERT_TRUE(stop_capture(std::move(started).value()).ok());
    expect_empty_recording(dir / "m" / "mic.wav");
    expect_empty_recording(dir / "m" / "system.wav");
}

// The first stop message must be taken; the second may find the thread gone, and either way the
// system stream is stopped only once.
TEST(Capture, ASecondStopMessageChangesNothing) {
    TempDir dir;
    auto audio = std::make_shared<ScriptedAudio>(ScriptedAudio::Script{});
    auto started = start_capture(dir / "m", audio->backend());
    ASSERT_TRUE(started.ok());
    CaptureHandle handle = std::move(started).value();
    EXPECT_TRUE(handle.stop.send({}));
    (void)handle.stop.send({});  // the thread may already be gone; either way nothing happens
    ASSERT_TRUE(stop_capture(std::move(handle)).ok());
    const auto steps = audio->steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "stop"), 1);
    expect_empty_recording(dir / "m" / "mic.wav");
    expect_empty_recording(dir / "m" / "system.wav");
}

// Leaving the scope drops the handle without stop_capture; wait_released waits until the thread
// has let go of the backend, and only then are the steps and files read.
TEST(Capture, ReleasingTheHandleStopsAndFinishesBoth) {
    TempDir dir;
    auto audio = std::make_shared<ScriptedAudio>(ScriptedAudio::Script{});
    {
        auto started = start_capture(dir / "m", audio->backend());
        ASSERT_TRUE(started.ok());
        ASSERT_TRUE(audio->push_mic(std::span<const float>(std::vector<float>(4800, 0.1f))));
    }
    ASSERT_TRUE(audio->wait_released(kThreadEnd));
    const auto steps = audio->steps();
    EXPECT_TRUE(has(steps, "close_input_stream"));
    EXPECT_TRUE(has(steps, "stop"));
    auto m = read_wav(dir / "m" / "mic.wav");
    // The 4800 values become 1600 samples, 3200 bytes.
    EXPECT_EQ(m.data_size, 3200u);
    EXPECT_EQ(m.data_size, m.file_size - 44);
    expect_empty_recording(dir / "m" / "system.wav");
}

// Writes to /dev/full fail with "No space left on device", so through the link the microphone file
// opens but cannot be finished.
TEST(Capture, AMicFileThatCannotBeFinishedIsTheResultAndSystemIsStillFinished) {
    TempDir dir;
    std::filesystem::create_directories(dir / "m");
    std::filesystem::create_symlink("/dev/full", dir / "m" / "mic.wav");
    auto audio = std::make_shared<ScriptedAudio>(ScriptedAudio::Script{});
    auto started = start_capture(dir / "m", audio->backend());
    ASSERT_TRUE(started.ok()) << started.error().full_text();
    ASSERT_TRUE(audio->push_system(OutputType::Audio,
                                   std::vector<std::vector<float>>{std::vector<float>(480, 0.5f)}));
    auto stopped = stop_capture(std::move(started).value());
    ASSERT_FALSE(stopped.ok());
    // That failure becomes the result of stop, yet system.wav is still finished: 480 values give
    // 160 samples, 320 bytes.
    EXPECT_EQ(stopped.error().full_text(), "No space left on device");
    auto s = read_wav(dir / "m" / "system.wav");
    EXPECT_EQ(s.data_size, 320u);
    EXPECT_EQ(s.riff_size, s.file_size - 8);
    // remove deletes the link itself and leaves /dev/full untouched.
    std::filesystem::remove(dir / "m" / "mic.wav");
}

// A crash while the system stream stops comes back from stop_capture as its own error text.
TEST(Capture, ACrashWhileStoppingIsReported) {
    TempDir dir;
    ScriptedAudio::Script script;
    script.crash_at = Step::Stop;
    auto audio = std::make_shared<ScriptedAudio>(script);
    auto started = start_capture(dir / "m", audio->backend());
    ASSERT_TRUE(started.ok());
    auto stopped = stop_capture(std::move(started).value());
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().full_text(), "capture thread panicked");
    // The thread's slots were still released: both files are whole.
    expect_empty_recording(dir / "m" / "mic.wav");
    expect_empty_recording(dir / "m" / "system.wav");
}

// A regular file in the path makes the folder fail with "Not a directory"; no backend step is
// recorded, so the folder is made before any device is touched.
TEST(Capture, AFolderThatCannotBeMadeFailsBeforeAnyDevice) {
    TempDir dir;
    test::write_file(dir / "file", "x");
    auto audio = std::make_shared<ScriptedAudio>(ScriptedAudio::Script{});
    auto started = start_capture(dir / "file" / "meeting", audio->backend());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().full_text(), "Not a directory");
    EXPECT_TRUE(audio->steps().empty());
}

// Both the missing parent and the meeting folder must end with owner read, write and execute and
// nothing else.
TEST(Capture, MissingParentsAreMadePrivate) {
    TempDir dir;
    auto audio = std::make_shared<ScriptedAudio>(ScriptedAudio::Script{});
    auto started = start_capture(dir / "a" / "b", audio->backend());
    ASSERT_TRUE(started.ok());
    ASSERT_TRUE(stop_capture(std::move(started).value()).ok());
    for (auto p : {dir / "a", dir / "a" / "b"}) {
        auto perms = std::filesystem::status(p).permissions();
        EXPECT_EQ(perms, std::filesystem::perms::owner_all) << p;
    }
}

// One start failure: the script that causes it, the expected message, and whether each file exists
// afterwards.
struct StartFailure {
    const char* name;
    ScriptedAudio::Script script;
    std::string text;
    bool mic_file;
    bool system_file;
};

ScriptedAudio::Script fail_at(Step step) {
    ScriptedAudio::Script s;
    s.fail_at = step;
    // A layered error reaches the caller as one text.
    s.failure = Error("stream failed");
    s.failure.caused_by("device busy");
    return s;
}

ScriptedAudio::Script format(SampleFormat f) {
    ScriptedAudio::Script s;
    s.input_config.format = f;
    return s;
}

ScriptedAudio::Script no_input() {
    ScriptedAudio::Script s;
    s.has_input_device = false;
    return s;
}

ScriptedAudio::Script no_outputs() {
    ScriptedAudio::Script s;
    s.outputs.clear();
    return s;
}

// The text expected when the system-audio step fails: the layered error is placed inside the
// advice in parentheses.
const std::string kRefused =
    "Could not reach the sound server for system-audio capture (stream failed: device busy). Make sure "
    "PulseAudio or PipeWire is running and an output device is chosen in the sound settings, then try "
    "again.";

class CaptureStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(CaptureStartFailure, ReportsItsTextAndLeavesTheFilesAsStated) {
    const auto& c = GetParam();
    TempDir dir;
    auto audio = std::make_shared<ScriptedAudio>(c.script);
    auto started = start_capture(dir / "m", audio->backend());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), c.text);
    // Causes are folded into the message, so none remain as separate entries.
    EXPECT_TRUE(started.error().causes().empty());
    // Nothing records once the error has arrived.
    EXPECT_FALSE(audio->mic_running());
    EXPECT_FALSE(audio->system_running());

    // The steps are read only after the thread has released the backend, so no late step is
    // missed.
    ASSERT_TRUE(audio->wait_released(kThreadEnd));
    const auto steps = audio->steps();
    // The microphone counts as failed when it never reached "play" or when "play" itself failed or
    // crashed.
    const bool mic_failed = index_of(steps, "play") == steps.size() ||
                            c.script.fail_at == Step::Play || c.script.crash_at == Step::Play;
    // The system audio is never asked for when the microphone failed.
    if (mic_failed) {
        EXPECT_FALSE(has(steps, "system_audio_content"));
    }
    // When the system audio failed, the microphone was closed before the report.
    if (!mic_failed) {
        EXPECT_TRUE(has(steps, "close_input_stream"));
    }

    // mic.wav is made once the input's config has been read, and system.wav once a default output
    // is found; a failure before that point leaves no file.
    EXPECT_EQ(std::filesystem::exists(dir / "m" / "mic.wav"), c.mic_file);
    EXPECT_EQ(std::filesystem::exists(dir / "m" / "system.wav"), c.system_file);
    if (c.mic_file) {
        expect_empty_recording(dir / "m" / "mic.wav");
    }
    if (c.system_file) {
        expect_empty_recording(dir / "m" / "system.wav");
    }
}

ScriptedAudio::Script crash_at(Step step) {
    ScriptedAudio::Script s;
    s.crash_at = step;
    return s;
}

// The rows run in the order of the start steps, and the file flags show where each file appears:
// from the sample-format check for the microphone and from the create step for the system audio. A
// crash on the thread before it reports is given as "capture thread ended".
INSTANTIATE_TEST_SUITE_P(
    Capture, CaptureStartFailure,
    ::testing::Values(
        StartFailure{"no_microphone", no_input(), "no microphone found", false, false},
        StartFailure{"sound_server_unreachable", fail_at(Step::DefaultInputDevice),
                     "Could not reach the sound server (stream failed: device busy). Make sure PulseAudio or "
                     "PipeWire is running, then try again.",
                     false, false},
        StartFailure{"mic_config", fail_at(Step::DefaultInputConfig), "stream failed: device busy", false, false},
        StartFailure{"mic_format", format(SampleFormat::F64), "unsupported sample format F64", true, false},
        StartFailure{"mic_build", fail_at(Step::BuildInputStream), "stream failed: device busy", true, false},
        StartFailure{"mic_play", fail_at(Step::Play), "stream failed: device busy", true, false},
        StartFailure{"system_refused", fail_at(Step::SystemAudioContent), kRefused, true, false},
        StartFailure{"no_output", no_outputs(), "no default output device found", true, false},
        StartFailure{"system_create", fail_at(Step::CreateSystemStream), "stream failed: device busy", true, true},
        StartFailure{"system_output", fail_at(Step::AddOutput), "stream failed: device busy", true, true},
        StartFailure{"system_start", fail_at(Step::Start), "stream failed: device busy", true, true},
        StartFailure{"thread_crash", crash_at(Step::Play), "capture thread ended", true, false},
        StartFailure{"thread_crash_late", crash_at(Step::Start), "capture thread ended", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvan::capture
