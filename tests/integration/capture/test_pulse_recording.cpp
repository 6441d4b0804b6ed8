// Real recordings on the private PulseAudio of scripts/with-test-env: speech
// played into "micfeed" (heard through the default source "virtmic") and into
// "sysout" (the default sink, recorded through its monitor) must land on the
// right track, with levels that follow it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "platform/audio/pulse_backend.h"
#include "support/temp_dir.h"
#include "support/wav_reader.h"

extern char** environ;

namespace tolvan::capture {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::read_wav;
using test::TempDir;

bool in_test_env() {
    const char* v = std::getenv("TOLVAN_IN_TEST_ENV");
    return v && std::string(v) == "inner" && std::getenv("PULSE_SERVER");
}

#define REQUIRE_TEST_ENV()                                                                  \
    if (!in_test_env()) GTEST_SKIP() << "needs the private session of scripts/with-test-env"

// Starts a program (no shell); its standard output goes to `out_fd` or nowhere.
pid_t spawn(const std::vector<std::string>& args, int out_fd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::vector<std::string>& args) {
    pid_t pid = spawn(args);
    return pid < 0 ? -1 : wait_exit(pid);
}

struct Played {
    Clock::time_point begin, end;
    float mic_max = 0.0f;     // highest level seen on each meter meanwhile
    float system_max = 0.0f;
};

// Plays the file into a device until paplay ends, watching both meters.
Played play(const std::filesystem::path& wav, const std::string& device, const CaptureHandle& h) {
    Played p;
    p.begin = Clock::now();
    pid_t pid = spawn({"paplay", "--device=" + device, wav.string()});
    EXPECT_GT(pid, 0);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        p.mic_max = std::max(p.mic_max, h.mic_level->load());
        p.system_max = std::max(p.system_max, h.system_level->load());
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "paplay into " << device;
    p.end = Clock::now();
    return p;
}

void expect_valid_recording(const test::WavFile& w) {
    EXPECT_EQ(w.riff, "RIFF");
    EXPECT_EQ(w.wave, "WAVE");
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.sample_rate, 16000u);
    EXPECT_EQ(w.byte_rate, 32000u);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.data_tag, "data");
    EXPECT_EQ(w.riff_size, w.file_size - 8);
    EXPECT_EQ(w.data_size, w.file_size - 44);
}

// The loudest 50 ms window of a stretch of the recording, in seconds from its start.
double loudest(const test::WavFile& w, double from_s, double to_s) {
    const std::size_t window = 800;
    double best = 0.0;
    const auto end = static_cast<std::size_t>(std::max(0.0, to_s) * 16000);
    for (auto at = static_cast<std::size_t>(std::max(0.0, from_s) * 16000); at + window <= end; at += window / 2)
        best = std::max(best, test::rms(w.samples, at, at + window));
    return best;
}

double seconds(Clock::time_point t, Clock::time_point origin) {
    return std::chrono::duration<double>(t - origin).count();
}

// Reads the data size in a recording's header, 0 while there is none yet.
std::uint32_t header_data_size(const std::filesystem::path& p) {
    try {
        return read_wav(p).data_size;
    } catch (const std::exception&) {
        return 0;
    }
}

// The moment a recording's first second is complete, which its header shows.
// A null sink idle at its default latency delivers nothing for up to two
// seconds after a stream joins its monitor, so the tests time the played
// sound against this moment rather than against the start.
Clock::time_point first_second(const std::filesystem::path& p) {
    const auto give_up = Clock::now() + 20s;  // a safety net; it comes within seconds
    while (header_data_size(p) < 32000 && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
    EXPECT_GE(header_data_size(p), 32000u) << p;
    return Clock::now();
}

class PulseRecording : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TEST_ENV();
        speech_ = dir_ / "speech.wav";
        ASSERT_EQ(run({"espeak-ng", "-w", speech_.string(), "One two three four five."}), 0);
    }

    TempDir dir_;
    std::filesystem::path speech_;
};

TEST_F(PulseRecording, SpeechLandsOnItsOwnTrackAndMovesItsMeter) {
    auto started = start_capture(dir_ / "m");
    ASSERT_TRUE(started.ok()) << started.error().full_text();
    CaptureHandle handle = std::move(started).value();
    // Sample 16,000 of each file was written at about these moments.
    const auto mic_second = first_second(dir_ / "m" / "mic.wav");
    const auto sys_second = first_second(dir_ / "m" / "system.wav");

    std::this_thread::sleep_for(300ms);
    const Played mic = play(speech_, "micfeed", handle);
    std::this_thread::sleep_for(300ms);
    const Played sys = play(speech_, "sysout", handle);
    std::this_thread::sleep_for(300ms);
    const auto stopped_at = Clock::now();
    ASSERT_TRUE(stop_capture(std::move(handle)).ok());

    // Each meter rose while its side played, and only then.
    EXPECT_GT(mic.mic_max, 0.01f);
    EXPECT_LT(mic.system_max, 0.001f);
    EXPECT_GT(sys.system_max, 0.01f);
    EXPECT_LT(sys.mic_max, 0.001f);

    auto m = read_wav(dir_ / "m" / "mic.wav");
    auto s = read_wav(dir_ / "m" / "system.wav");
    expect_valid_recording(m);
    expect_valid_recording(s);
    // Nothing was lost on the way: both files run on to the stop.
    EXPECT_GT(m.samples.size() / 16000.0, 1.0 + seconds(stopped_at, mic_second) - 0.3);
    EXPECT_GT(s.samples.size() / 16000.0, 1.0 + seconds(stopped_at, sys_second) - 0.3);

    // Seconds into each file.
    auto in_mic = [&](Clock::time_point t) { return 1.0 + seconds(t, mic_second); };
    auto in_sys = [&](Clock::time_point t) { return 1.0 + seconds(t, sys_second); };
    const double margin = 0.15;
    EXPECT_GT(loudest(m, in_mic(mic.begin), in_mic(mic.end) + margin), 0.02);
    EXPECT_GT(loudest(s, in_sys(sys.begin), in_sys(sys.end) + margin), 0.02);
    // Near silence where nothing played on that side, the other side's speech included.
    EXPECT_LT(loudest(m, 0.0, in_mic(mic.begin) - margin), 0.001);
    EXPECT_LT(loudest(m, in_mic(sys.begin) + margin, in_mic(sys.end)), 0.001);
    EXPECT_LT(loudest(s, 0.0, in_sys(sys.begin) - margin), 0.001);
}

TEST(PulseBackendQueries, FindTheDevicesOfTheSession) {
    REQUIRE_TEST_ENV();
    platform::audio::PulseBackend backend;
    auto found = backend.default_input_device();
    ASSERT_TRUE(found.ok()) << found.error().full_text();
    ASSERT_TRUE(found->has_value());
    const platform::audio::InputDevice& device = **found;
    EXPECT_EQ(device.id, "virtmic");
    // The source's own rate and channels, delivered as float32.
    auto config = backend.default_input_config(device);
    ASSERT_TRUE(config.ok()) << config.error().full_text();
    EXPECT_EQ(config->sample_rate, 44100u);
    EXPECT_EQ(config->channels, 2);
    EXPECT_EQ(config->format, platform::audio::SampleFormat::F32);

    auto missing = backend.default_input_config({"no-such-source"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full_text(), "the source no-such-source does not exist");

    auto content = backend.system_audio_content();
    ASSERT_TRUE(content.ok()) << content.error().full_text();
    EXPECT_EQ(content->outputs, std::vector<std::string>{"sysout.monitor"});
}

TEST_F(PulseRecording, StopRightAfterStartAndRecordAgain) {
    for (const char* name : {"a", "b"}) {
        auto started = start_capture(dir_ / name);
        ASSERT_TRUE(started.ok()) << started.error().full_text();
        ASSERT_TRUE(stop_capture(std::move(started).value()).ok());
        expect_valid_recording(read_wav(dir_ / name / "mic.wav"));
        expect_valid_recording(read_wav(dir_ / name / "system.wav"));
    }
}

TEST_F(PulseRecording, AStopKeepsTheAudioUpToItsLastFragment) {
    auto started = start_capture(dir_ / "m");
    ASSERT_TRUE(started.ok()) << started.error().full_text();
    // Sample 16,000 of each file was captured at or before these moments.
    const auto mic_second = first_second(dir_ / "m" / "mic.wav");
    const auto sys_second = first_second(dir_ / "m" / "system.wav");
    std::this_thread::sleep_for(1500ms);
    const auto stopped_at = Clock::now();
    ASSERT_TRUE(stop_capture(std::move(started).value()).ok());

    // What the server holds of one fragment may be lost, nothing more (and a
    // little for the scheduling of this test).
    const double fragment = std::chrono::duration<double>(platform::audio::PulseBackend::kFragment).count();
    EXPECT_LE(fragment, 0.2);
    for (const auto& [name, second] : {std::pair{"mic.wav", mic_second}, std::pair{"system.wav", sys_second}}) {
        SCOPED_TRACE(name);
        auto w = read_wav(dir_ / "m" / name);
        expect_valid_recording(w);
        const double expected = 1.0 + seconds(stopped_at, second);
        EXPECT_GE(w.samples.size() / 16000.0, expected - fragment - 0.05);
    }
}

// Counts what a callback is given and throws for the first few blocks.
struct Thrower {
    std::atomic<int> calls{0};
    std::atomic<std::size_t> frames_after{0};  // delivered once the throwing is over
    static constexpr int kThrows = 3;

    void block(std::size_t frames) {
        if (calls.fetch_add(1) < kThrows) throw std::runtime_error("a fault in the callback");
        frames_after += frames;
    }
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto give_up = Clock::now() + bound;
    while (!done() && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
    return done();
}

TEST(PulseCallbacks, AThrowingCallbackLosesItsBlockAndTheStreamGoesOn) {
    REQUIRE_TEST_ENV();
    platform::audio::PulseBackend backend;
    auto found = backend.default_input_device();
    ASSERT_TRUE(found.ok() && found->has_value());
    auto config = backend.default_input_config(**found);
    ASSERT_TRUE(config.ok());

    Thrower mic;
    auto stream = backend.build_input_stream(
        **found, config->channels, config->sample_rate,
        std::function<void(std::span<const float>)>(
            [&](std::span<const float> b) { mic.block(b.size() / config->channels); }),
        [](const Error&) { throw std::runtime_error("a fault in the error callback"); });
    ASSERT_TRUE(stream.ok()) << stream.error().full_text();
    ASSERT_TRUE((*stream)->play().ok());

    auto content = backend.system_audio_content();
    ASSERT_TRUE(content.ok() && !content->outputs.empty());
    auto system = backend.create_system_stream(content->outputs.front(), {48000, 1});
    ASSERT_TRUE(system.ok()) << system.error().full_text();
    Thrower sys;
    ASSERT_TRUE((*system)
                    ->add_output([&](platform::audio::OutputType,
                                     std::optional<std::span<const platform::audio::AudioBuffer>> buffers) {
                        sys.block(buffers && !buffers->empty() ? (*buffers)[0].byte_length / 4 : 0);
                    })
                    .ok());
    ASSERT_TRUE((*system)->start().ok());

    // The blocks after the throws keep coming, a second of each side and more.
    EXPECT_TRUE(wait_until([&] { return mic.frames_after >= config->sample_rate; }, 15s)) << mic.calls;
    EXPECT_TRUE(wait_until([&] { return sys.frames_after >= 48000u; }, 15s)) << sys.calls;
    EXPECT_TRUE((*system)->stop().ok());
    stream->reset();
}

// Sets the server's default source for one test and puts "virtmic" back.
class DefaultSource {
public:
    explicit DefaultSource(const std::string& name) {
        ok_ = run({"pactl", "set-default-source", name}) == 0;
    }
    ~DefaultSource() { (void)run({"pactl", "set-default-source", "virtmic"}); }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

TEST_F(PulseRecording, AMonitorAsDefaultSourceIsNoMicrophone) {
    DefaultSource monitor("sysout.monitor");
    ASSERT_TRUE(monitor.ok());
    auto started = start_capture(dir_ / "m");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().full_text(), "no microphone found");
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "m"));
}

TEST_F(PulseRecording, AKilledRecordingReadsBackToItsLastSecond) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    pid_t pid = spawn({CAPTURE_RECORD_HELPER, (dir_ / "m").string()}, pipe_fds[1]);
    ::close(pipe_fds[1]);
    ASSERT_GT(pid, 0);

    // Wait for its report (a generous safety net; it comes at once).
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 20000), 1);
    char line[16] = {};
    ASSERT_GT(::read(pipe_fds[0], line, sizeof line - 1), 0);
    ::close(pipe_fds[0]);
    ASSERT_EQ(std::string(line), "ready\n");
    first_second(dir_ / "m" / "mic.wav");
    const auto live = first_second(dir_ / "m" / "system.wav");

    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // At least this much of each file was recorded before the cut.
    const double recorded = 1.0 + seconds(Clock::now(), live);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    for (const char* name : {"mic.wav", "system.wav"}) {
        SCOPED_TRACE(name);
        auto w = read_wav(dir_ / "m" / name);
        EXPECT_EQ(w.sample_rate, 16000u);
        EXPECT_EQ(w.data_size % 32000, 0u);
        EXPECT_EQ(w.riff_size, w.data_size + 36);
        // The header never claims more than the disk holds, and at most the
        // last second is lost.
        EXPECT_LE(w.data_size, w.file_size - 44);
        EXPECT_LT(w.file_size - 44 - w.data_size, 32000u);
        EXPECT_GE(w.data_size / 32000.0, recorded - 1.2);
    }
}

}  // namespace
}  // namespace tolvan::capture
