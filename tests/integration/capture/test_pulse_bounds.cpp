// Every wait of the PulseAudio backend is bounded: a server that takes the
// connection and never answers ends each step with a time-out, and an absent
// server is refused at once. A recording on a server that is down or hung says
// so within seconds, not "no microphone found". No sound server is needed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "capture/capture.h"
#include "capture/system.h"
#include "platform/audio/pulse_backend.h"
#include "support/temp_dir.h"

namespace tolvan::capture {
namespace {

using platform::audio::PulseBackend;
using namespace std::chrono_literals;

// A listening socket that is never accepted from: the kernel completes the
// connection, the client's first request is never answered.
class SilentServer {
public:
    explicit SilentServer(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            ADD_FAILURE() << "cannot listen on " << path;
    }
    ~SilentServer() { ::close(fd_); }

private:
    int fd_ = -1;
};

const std::string kTimeout = "the sound server did not answer within 0.2 s";

std::string unreachable(const std::string& reason) {
    return "Could not reach the sound server (" + reason +
           "). Make sure PulseAudio or PipeWire is running, then try again.";
}

TEST(PulseBounds, AServerThatNeverAnswersEndsEveryQueryAtTheBound) {
    test::TempDir dir;
    SilentServer server(dir / "pulse.sock");
    PulseBackend backend({"unix:" + (dir / "pulse.sock").string(), 200ms});

    auto device = backend.default_input_device();
    ASSERT_FALSE(device.ok());
    // The device question has a bound of its own; the shorter one holds.
    EXPECT_EQ(device.error().full_text(), kTimeout);

    auto config = backend.default_input_config({"virtmic"});
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().full_text(), kTimeout);

    auto content = backend.system_audio_content();
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.error().full_text(), kTimeout);

    auto stream = backend.create_system_stream("sysout.monitor", {48000, 1});
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().full_text(), kTimeout);
}

TEST(PulseBounds, ACaptureOnAHungServerSaysSoAndCanBeTriedAgain) {
    test::TempDir dir;
    SilentServer server(dir / "pulse.sock");
    auto backend = std::make_shared<PulseBackend>(
        PulseBackend::Options{"unix:" + (dir / "pulse.sock").string(), 200ms});
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto started = start_capture(dir / "m", backend);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().full_text(), unreachable(kTimeout));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "m"));
}

TEST(PulseBounds, AStoppedOrStalledServerIsToldWithinFiveSeconds) {
    // The backend's own bound for the other waits (30 s) stays as it is: the
    // microphone step, the first contact of a recording, has 5 s in all.
    test::TempDir dir;
    SilentServer stalled(dir / "pulse.sock");
    struct Case {
        const char* name;
        std::string server;
        std::string reason;
    } cases[] = {
        {"stopped", "unix:" + (dir / "absent.sock").string(), "Connection refused"},
        {"stalled", "unix:" + (dir / "pulse.sock").string(), "the sound server did not answer within 5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PulseBackend::Options options;
        options.server = c.server;
        ASSERT_EQ(options.timeout, 30s);
        auto backend = std::make_shared<PulseBackend>(options);
        const auto begin = std::chrono::steady_clock::now();
        auto started = start_capture(dir / c.name, backend);
        const auto took = std::chrono::steady_clock::now() - begin;
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().full_text(), unreachable(c.reason));
        // 5 s and what it takes to start and end the capture thread around it.
        EXPECT_LT(took, 5500ms);
        EXPECT_TRUE(std::filesystem::is_empty(dir / c.name));
    }
}

TEST(PulseBounds, SystemAudioFromAHungOrAbsentServerIsRefusedWithTheReason) {
    test::TempDir dir;
    SilentServer server(dir / "pulse.sock");
    const std::string refused_prefix = "Could not reach the sound server for system-audio capture (";
    const std::string refused_suffix =
        "). Make sure PulseAudio or PipeWire is running and an output device is chosen in the sound "
        "settings, then try again.";

    struct Case {
        std::string server;
        std::string reason;
    } cases[] = {{"unix:" + (dir / "pulse.sock").string(), kTimeout},
                 {"unix:" + (dir / "absent.sock").string(), "Connection refused"}};
    for (const auto& c : cases) {
        PulseBackend backend({c.server, 200ms});
        auto slot = writer_slot();
        auto sys = start_system_audio(backend, slot, std::make_shared<LevelCell>(), dir / "system.wav");
        ASSERT_FALSE(sys.ok());
        EXPECT_EQ(sys.error().full_text(), refused_prefix + c.reason + refused_suffix);
        EXPECT_FALSE(std::filesystem::exists(dir / "system.wav"));
    }
}

}  // namespace
}  // namespace tolvan::capture
