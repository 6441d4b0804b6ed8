// The audio layer the recorder stands on: the default microphone and an input
// stream on it, and the system audio (what the computer plays) as a stream of
// planar float buffers. One small interface; each backend lives in a file of
// its own (PulseAudio for users, a scripted one for tests).
//
// Callbacks run on the backend's own thread. They must do the least they can:
// no allocation in the steady state, no logging, at most one short lock.
// Releasing a stream guarantees that none of its callbacks runs afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "util/error.h"

namespace tolvan::platform::audio {

// Sample formats a device may report. Only the first three are recorded.
enum class SampleFormat { F32, I32, I16, F64, I64, I8, U8, U16, U32, U64 };

// The short name of a format: its kind letter and bit count ("F32", "I16").
std::string sample_format_name(SampleFormat format);

struct InputDevice {
    std::string id;  // the backend's own name of the device
};

// A device's current input format.
struct InputConfig {
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;     // samples per interleaved frame
    SampleFormat format = SampleFormat::F32;
};

// One data callback, typed for the stream's sample format; each call hands one
// block of interleaved frames in capture order.
using InputCallback = std::variant<std::function<void(std::span<const float>)>,
                                   std::function<void(std::span<const std::int32_t>)>,
                                   std::function<void(std::span<const std::int16_t>)>>;
using StreamErrorCallback = std::function<void(const Error&)>;

// A running or ready input stream. Destroying it closes the stream.
class InputStream {
public:
    virtual ~InputStream() = default;
    // Starts delivering blocks; confirmed by the backend before it returns.
    virtual Result<void> play() = 0;
};

// What can be recorded as system audio: the outputs (at most a handful, in the
// backend's order) whose sound can be captured.
struct SystemAudioContent {
    std::vector<std::string> outputs;
};

struct SystemStreamConfig {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channel_count = 1;
};

enum class OutputType { Screen, Audio };

// One planar channel of a delivered buffer: float32 samples, byte_length / 4 of them.
struct AudioBuffer {
    const void* data = nullptr;
    std::size_t byte_length = 0;
};

// Called for each delivered sample buffer. An absent list means the buffer's
// audio could not be read.
using SystemAudioHandler =
    std::function<void(OutputType, std::optional<std::span<const AudioBuffer>>)>;

// A system-audio stream: created, given its output handler, started, stopped.
// Destroying it releases it (without waiting for a confirmation).
class SystemAudioStream {
public:
    virtual ~SystemAudioStream() = default;
    virtual Result<void> add_output(SystemAudioHandler handler) = 0;
    // Starts the capture and waits (bounded) for the backend to confirm it.
    virtual Result<void> start() = 0;
    // Stops the capture and waits (bounded) for the backend to confirm it;
    // no handler call follows a return.
    virtual Result<void> stop() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // The system's default input device, or none when the audio system
    // answered and has no usable input. An error means the audio system itself
    // could not be asked (not running, or no answer in time); its text is the
    // client library's.
    virtual Result<std::optional<InputDevice>> default_input_device() = 0;
    virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
    // Builds a stream of `channels` interleaved channels at `sample_rate` Hz in
    // the format that `on_data` is typed for. Refuses 0 channels or 0 Hz.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(
        const InputDevice& device, std::uint16_t channels, std::uint32_t sample_rate,
        InputCallback on_data, StreamErrorCallback on_error) = 0;

    // Asks what system audio can be captured (bounded wait).
    virtual Result<SystemAudioContent> system_audio_content() = 0;
    virtual Result<std::unique_ptr<SystemAudioStream>> create_system_stream(
        const std::string& output, const SystemStreamConfig& config) = 0;
};

// The backend of this machine (PulseAudio, or PipeWire's PulseAudio server),
// one for the process, made on first use.
std::shared_ptr<Backend> default_backend();

}  // namespace tolvan::platform::audio
