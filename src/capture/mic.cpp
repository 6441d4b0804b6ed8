/*
 * Opens the backend's default input device in its default configuration, creates the writer into
 * the shared slot, then builds a data callback for the device's sample format and starts the
 * stream. The integer callbacks convert each block to float in their own scratch vector; every
 * format ends in CaptureWriter::write_block, which downmixes, resamples, records and meters. The
 * writer is put into the slot before the stream exists, so the first block already finds it. Each
 * failure returns its error at once; a writer already put stays in the slot for its owner to
 * finish.
 */
#include "capture/mic.h"

#include <fmt/format.h>

namespace tolvan::capture {

namespace audio = platform::audio;

namespace {
// Reserved so that common block sizes need no allocation in the callback. A larger block grows
// scratch once through resize, and the vector keeps that capacity afterwards.
constexpr std::size_t kReservedScratch = 16384;
}

void mic_input_f32(WriterSlot& slot, LevelCell& level, std::span<const float> block) {
    CaptureWriter::write_block(slot, level, block);
}

void mic_input_i32(WriterSlot& slot, LevelCell& level, std::span<const std::int32_t> block,
                   std::vector<float>& scratch) {
    scratch.resize(block.size());
    for (std::size_t i = 0; i < block.size(); ++i)
        scratch[i] = static_cast<float>(block[i]) * 4.656612873077393e-10f;  // 2^-31
    CaptureWriter::write_block(slot, level, scratch);
}

void mic_input_i16(WriterSlot& slot, LevelCell& level, std::span<const std::int16_t> block,
                   std::vector<float>& scratch) {
    scratch.resize(block.size());
    for (std::size_t i = 0; i < block.size(); ++i)
        scratch[i] = static_cast<float>(block[i]) / 32767.0f;
    CaptureWriter::write_block(slot, level, scratch);
}

void on_mic_stream_error(const Error&) {}

Result<std::unique_ptr<audio::InputStream>> start_mic_stream(audio::Backend& backend,
                                                             std::shared_ptr<WriterSlot> slot,
                                                             std::shared_ptr<LevelCell> level,
                                                             const std::filesystem::path& path) {
    auto found = backend.default_input_device();
    // An error means the server could not be asked at all; an empty optional means it answered but
    // has no default input.
    if (!found) return Error(fmt::format(fmt::runtime(kSoundServerUnreachable), found.error().full_text()));
    if (!*found) return Error(kNoMicrophone);
    const audio::InputDevice& device = **found;

    auto config = backend.default_input_config(device);
    if (!config) return config.error();

    auto writer = CaptureWriter::create(path, config->sample_rate, config->channels);
    if (!writer) return writer.error();
    slot->put(std::move(writer).value());

    audio::InputCallback on_data;
    switch (config->format) {
        case audio::SampleFormat::F32:
            on_data = [slot, level](std::span<const float> b) { mic_input_f32(*slot, *level, b); };
            break;
        case audio::SampleFormat::I32: {
            std::vector<float> scratch;
            scratch.reserve(kReservedScratch);
            // The scratch vector is moved into the mutable lambda, so each stream's callback owns
            // its buffer and reuses it from call to call.
            on_data = [slot, level, scratch = std::move(scratch)](
                          std::span<const std::int32_t> b) mutable {
                mic_input_i32(*slot, *level, b, scratch);
            };
            break;
        }
        case audio::SampleFormat::I16: {
            std::vector<float> scratch;
            scratch.reserve(kReservedScratch);
            on_data = [slot, level, scratch = std::move(scratch)](
                          std::span<const std::int16_t> b) mutable {
                mic_input_i16(*slot, *level, b, scratch);
            };
            break;
        }
        // By this point mic.wav already exists with its header, because the writer was created
        // first.
        default:
            return Error(fmt::format("unsupported sample format {}",
                                     audio::sample_format_name(config->format)));
    }

    auto stream = backend.build_input_stream(device, config->channels, config->sample_rate,
                                             std::move(on_data), on_mic_stream_error);
    if (!stream) return stream.error();
    // On failure the stream is released on return, so nothing records.
    if (auto r = (*stream)->play(); !r) return r.error();
    return std::move(stream).value();
}

}  // namespace tolvan::capture
