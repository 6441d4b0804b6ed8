// An audio backend for tests: the test chooses the devices, their formats and
// which step fails (or crashes), and pushes the blocks the streams deliver.
// Pushes run the stream's callback on the pushing thread under the backend's
// lock, as a real backend runs them on its own thread; closing a stream takes
// that lock, so no callback runs after a close returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/backend.h"

namespace tolvan::platform::audio {

class ScriptedAudio : public std::enable_shared_from_this<ScriptedAudio> {
public:
    enum class Step {
        DefaultInputDevice,
        DefaultInputConfig,
        BuildInputStream,
        Play,
        SystemAudioContent,
        CreateSystemStream,
        AddOutput,
        Start,
        Stop,
    };

    struct Script {
        InputConfig input_config{48000, 1, SampleFormat::F32};
        std::vector<std::string> outputs{"scripted-output"};
        // An error at the step named, or a crash (a thrown exception) there.
        std::optional<Step> fail_at;
        Error failure{"scripted failure"};
        std::optional<Step> crash_at;
        // False: the audio system answers that it has no usable input.
        bool has_input_device = true;
    };

    explicit ScriptedAudio(Script script);

    // A backend on this script. When the last reference to it goes,
    // wait_released() returns.
    std::shared_ptr<Backend> backend();
    bool wait_released(std::chrono::milliseconds bound);

    // Deliver one block; false when no running stream takes it.
    bool push_mic(std::span<const float> block);
    bool push_mic(std::span<const std::int32_t> block);
    bool push_mic(std::span<const std::int16_t> block);
    bool push_mic_error(const Error& error);
    // One sample buffer: each inner vector is one planar channel; an absent
    // list is a buffer whose audio cannot be read.
    bool push_system(OutputType type, std::optional<std::vector<std::vector<float>>> channels);

    // The steps taken so far, in order, with the name of the calling thread:
    // "default_input_device", "default_input_config", "build_input_stream",
    // "play", "close_input_stream", "system_audio_content",
    // "create_system_stream", "add_output", "start", "stop",
    // "release_system_stream".
    struct Call {
        std::string step;
        std::string thread;
    };
    std::vector<Call> calls() const;
    std::vector<std::string> steps() const;

    // What the last input stream was built with.
    std::uint16_t requested_channels() const;
    std::uint32_t requested_rate() const;
    bool mic_running() const;
    bool system_running() const;

private:
    friend class ScriptedBackend;
    friend class ScriptedInputStream;
    friend class ScriptedSystemStream;

    // Called with the lock held; records the step and fails or crashes as scripted.
    Result<void> step(Step s, const char* name);
    void backend_released();

    Script script_;
    mutable std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
    std::vector<Call> calls_;
    std::optional<InputCallback> mic_callback_;
    std::optional<StreamErrorCallback> mic_error_callback_;
    bool mic_playing_ = false;
    std::optional<SystemAudioHandler> system_handler_;
    bool system_running_ = false;
    std::uint16_t requested_channels_ = 0;
    std::uint32_t requested_rate_ = 0;
};

}  // namespace tolvan::platform::audio
