// The system-audio side of a recording: what the computer plays (the far end
// of the call), captured at 48 kHz mono and recorded into system.wav with its
// level kept up to date.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "capture/writer.h"
#include "platform/audio/backend.h"
#include "util/error.h"

namespace tolvan::capture {

// The running system-audio capture. Releasing it stops the capture (the
// backend confirms within its bound; a failure is ignored) and releases the
// stream; no buffer is handled afterwards.
class SystemAudio {
public:
    explicit SystemAudio(std::unique_ptr<platform::audio::SystemAudioStream> stream);
    SystemAudio(const SystemAudio&) = delete;
    SystemAudio& operator=(const SystemAudio&) = delete;
    ~SystemAudio();

    // Stops and releases the stream now; later calls do nothing.
    void close();

private:
    std::unique_ptr<platform::audio::SystemAudioStream> stream_;
};

// Shown when the sound server cannot be asked for the system audio.
inline constexpr const char* kSystemAudioRefused =
    "Could not reach the sound server for system-audio capture ({}). Make sure PulseAudio or "
    "PipeWire is running and an output device is chosen in the sound settings, then try again.";
inline constexpr const char* kNoOutputFound = "no default output device found";

Result<std::unique_ptr<SystemAudio>> start_system_audio(platform::audio::Backend& backend,
                                                        std::shared_ptr<WriterSlot> slot,
                                                        std::shared_ptr<LevelCell> level,
                                                        const std::filesystem::path& path);

// The stream's output handler: averages the planar channels of an audio buffer
// into `mono` (reused from buffer to buffer) and hands it to the writer.
void on_system_audio_buffer(WriterSlot& slot, LevelCell& level,
                            platform::audio::OutputType type,
                            std::optional<std::span<const platform::audio::AudioBuffer>> buffers,
                            std::vector<float>& mono);

}  // namespace tolvan::capture
