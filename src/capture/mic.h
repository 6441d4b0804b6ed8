// The microphone side of a recording: the default input device, opened in its
// own current format, recorded into mic.wav with its level kept up to date.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "capture/writer.h"
#include "platform/audio/backend.h"
#include "util/error.h"

namespace tolvan::capture {

// Shown when the microphone step cannot ask the sound server at all (it is not
// running, or it did not answer in time): the microphone itself is probably
// fine, so the user is sent to the sound server, not to the hardware. The
// braces hold the client library's text.
inline constexpr const char* kSoundServerUnreachable =
    "Could not reach the sound server ({}). Make sure PulseAudio or PipeWire is running, then try again.";
inline constexpr const char* kNoMicrophone = "no microphone found";

// Opens the default microphone, creates mic.wav in the slot and starts the
// stream. The returned stream records until it is released.
Result<std::unique_ptr<platform::audio::InputStream>> start_mic_stream(
    platform::audio::Backend& backend, std::shared_ptr<WriterSlot> slot,
    std::shared_ptr<LevelCell> level, const std::filesystem::path& path);

// Data callbacks, one per device format. The integer ones convert into
// `scratch`, which they reuse from block to block.
void mic_input_f32(WriterSlot& slot, LevelCell& level, std::span<const float> block);
void mic_input_i32(WriterSlot& slot, LevelCell& level, std::span<const std::int32_t> block,
                   std::vector<float>& scratch);
void mic_input_i16(WriterSlot& slot, LevelCell& level, std::span<const std::int16_t> block,
                   std::vector<float>& scratch);

// A stream error (the device went away, ...) changes nothing: the recording
// goes on with whatever the device still delivers.
void on_mic_stream_error(const Error& error);

}  // namespace tolvan::capture
