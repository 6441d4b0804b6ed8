// The audio backend on the PulseAudio client API (also served by PipeWire):
// the microphone is the server's default source, the system audio the monitor
// of its default sink. Every wait for the server is bounded by a timer.
#pragma once

#include <chrono>
#include <string>

#include "platform/audio/backend.h"

namespace tolvan::platform::audio {

class PulseBackend : public Backend {
public:
    // The length of the fragments the server sends. Each one wakes the
    // program, so they are as long as the meters allow: the page reads the
    // levels every 500 ms, and a 200 ms fragment keeps them fresh at a few
    // wake-ups a second. A stop loses at most what the server holds of one
    // fragment; everything already delivered is written.
    static constexpr std::chrono::milliseconds kFragment{200};
    // The longest the question for the default microphone may take in all.
    // It is the first contact with the server when a recording starts, so a
    // server that is down or hung is told to the user in seconds.
    static constexpr std::chrono::milliseconds kDeviceQueryBound{5000};

    struct Options {
        // The server to use; empty means the session's own (PULSE_SERVER, ...).
        std::string server;
        // The longest any single wait for the server may take.
        std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    };

    PulseBackend();
    explicit PulseBackend(Options options);

    // A monitor (the sound of an output) is never taken for a microphone: it
    // counts as no input. Bounded by kDeviceQueryBound (or the options' own
    // time-out when shorter) for the whole question.
    Result<std::optional<InputDevice>> default_input_device() override;
    // The source's own rate and channel count; blocks are asked for as float32,
    // which the server converts from whatever the device delivers.
    Result<InputConfig> default_input_config(const InputDevice& device) override;
    Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                            std::uint16_t channels,
                                                            std::uint32_t sample_rate,
                                                            InputCallback on_data,
                                                            StreamErrorCallback on_error) override;

    // The monitor of the default sink, when there is one.
    Result<SystemAudioContent> system_audio_content() override;
    Result<std::unique_ptr<SystemAudioStream>> create_system_stream(
        const std::string& output, const SystemStreamConfig& config) override;

private:
    Options options_;
};

}  // namespace tolvan::platform::audio
