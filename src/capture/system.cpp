/*
 * Records what the machine plays through the backend's system-audio stream. The first listed
 * output is captured as a 48 kHz mono stream, and the writer is created at the same rate and
 * channel count. A handler turns each set of planar float buffers into one mono block for
 * CaptureWriter::write_block. The writer goes into the slot before the stream starts, so the first
 * buffer is recorded. SystemAudio owns the running stream and stops it on close or on release.
 */
#include "capture/system.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tolvan::capture {

namespace audio = platform::audio;

namespace {
// A 200 ms buffer at 48 kHz, the stream's own rate.
constexpr std::size_t kReservedMono = 16384;
}

SystemAudio::SystemAudio(std::unique_ptr<audio::SystemAudioStream> stream)
    : stream_(std::move(stream)) {}

// A destructor is noexcept, so an exception escaping close would end the process; it is swallowed
// instead.
SystemAudio::~SystemAudio() {
    try {
        close();
    } catch (...) {
        // A release cannot report anything.
    }
}

void SystemAudio::close() {
    // Taken out first, so the stream is released even if the stop throws.
    std::unique_ptr<audio::SystemAudioStream> stream = std::move(stream_);
    // The stop result is discarded. A second call finds stream_ empty and does nothing.
    if (stream) (void)stream->stop();
}

void on_system_audio_buffer(WriterSlot& slot, LevelCell& level, audio::OutputType type,
                            std::optional<std::span<const audio::AudioBuffer>> buffers,
                            std::vector<float>& mono) {
    if (type != audio::OutputType::Audio) return;
    if (!buffers || buffers->empty()) return;

    // Each buffer is one channel of float samples; the shortest sets the length.
    const std::size_t n = buffers->size();
    // Starts at SIZE_MAX and shrinks to the shortest channel; a buffer without data counts as 0
    // samples. For example, channels of 4800 and 4796 bytes give 1200 and 1199 samples, so len is
    // 1199.
    std::size_t len = SIZE_MAX;
    for (const auto& b : *buffers) {
        const std::size_t count = b.data ? b.byte_length / sizeof(float) : 0;
        len = std::min(len, count);
    }
    if (n == 1) {
        // One channel is its own average: taken as it is, without a division
        // per sample, and without a copy when the samples lie aligned.
        const void* data = buffers->front().data;
        // The samples are read in place only when the pointer is float-aligned; otherwise they are
        // copied first. With len 0 an empty block still reaches the writer, which sets the level
        // to 0.
        if (len > 0 && reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) {
            CaptureWriter::write_block(slot, level, std::span<const float>(static_cast<const float*>(data), len));
            return;
        }
        mono.resize(len);
        if (len > 0) std::memcpy(mono.data(), data, len * sizeof(float));
        CaptureWriter::write_block(slot, level, mono);
        return;
    }
    mono.resize(len);
    for (std::size_t i = 0; i < len; ++i) {
        // Each sample is read through memcpy, so unaligned buffers work too. The sum starts from
        // -0.0, as in the writer's own downmix. For example, 0.5 and -0.25 give 0.125.
        float sum = -0.0f;
        for (const auto& b : *buffers) {
            float s;
            std::memcpy(&s, static_cast<const unsigned char*>(b.data) + i * sizeof(float),
                        sizeof s);
            sum += s;
        }
        mono[i] = sum / static_cast<float>(n);
    }
    CaptureWriter::write_block(slot, level, mono);
}

Result<std::unique_ptr<SystemAudio>> start_system_audio(audio::Backend& backend,
                                                        std::shared_ptr<WriterSlot> slot,
                                                        std::shared_ptr<LevelCell> level,
                                                        const std::filesystem::path& path) {
    auto content = backend.system_audio_content();
    if (!content) return Error(fmt::format(fmt::runtime(kSystemAudioRefused), content.error().full_text()));
    if (content->outputs.empty()) return Error(kNoOutputFound);
    const std::string output = content->outputs.front();

    // Matches the writer created below, so its input has one channel and needs no further downmix.
    // Its resampling step is 48000 / 16000 = 3.
    const audio::SystemStreamConfig config{48000, 1};

    auto writer = CaptureWriter::create(path, 48000, 1);
    if (!writer) return writer.error();
    slot->put(std::move(writer).value());

    auto stream = backend.create_system_stream(output, config);
    if (!stream) return stream.error();

    std::vector<float> mono;
    mono.reserve(kReservedMono);
    // The handler keeps shared ownership of the slot and level cell, so both outlive this function
    // while the stream holds it. mono is reused from buffer to buffer.
    auto handler = [slot, level, mono = std::move(mono)](
                       audio::OutputType type,
                       std::optional<std::span<const audio::AudioBuffer>> buffers) mutable {
        on_system_audio_buffer(*slot, *level, type, buffers, mono);
    };
    // On failure the stream is released on return; the writer stays in the slot.
    if (auto r = (*stream)->add_output(std::move(handler)); !r) return r.error();
    if (auto r = (*stream)->start(); !r) return r.error();
    // Wrapped so that releasing the result stops the stream.
    return std::make_unique<SystemAudio>(std::move(stream).value());
}

}  // namespace tolvan::capture
