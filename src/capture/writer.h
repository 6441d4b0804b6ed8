// One audio source's recording: blocks of float samples at the source's own
// rate and channel count become a 16 kHz mono 16-bit PCM WAV file, and the
// level of the latest block is kept for the meters.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "util/error.h"

namespace tolvan::capture {

// The level of the latest block of one source (root mean square of its mono
// samples, 1.0 = full scale), shared between the source's callback and the
// command side. Relaxed loads and stores: nothing else is published through it.
class LevelCell {
public:
    LevelCell() = default;
    LevelCell(const LevelCell&) = delete;
    LevelCell& operator=(const LevelCell&) = delete;

    void store(float level);
    float load() const;

private:
    std::atomic<std::uint32_t> bits_{0};
};

class WriterSlot;

class CaptureWriter {
public:
    // Output format of every recording.
    static constexpr std::uint32_t kOutputRate = 16000;
    // The most data bytes the header's 32-bit sizes can describe (the RIFF size
    // is 36 more), rounded down to whole samples.
    static constexpr std::uint32_t kMaxDataBytes = 0xFFFFFFFFu - 36u - 1u;
    // The header's sizes are brought up to date every this many data bytes
    // (one second of output), so a recording cut off by a crash stays readable.
    static constexpr std::uint32_t kCheckpointBytes = 32000;

    // Creates (or truncates) the file and writes the header with both sizes 0
    // to it at once (a write that fails is tried again with the next flush).
    // An input rate of 0 is refused; a channel count of 0 is taken as 1.
    static Result<CaptureWriter> create(const std::filesystem::path& path,
                                        std::uint32_t input_rate,
                                        std::uint16_t input_channels);

    // The per-block entry of every audio callback: downmix, level, resample,
    // append. Never fails; a block that arrives while the slot is empty is dropped.
    static void write_block(WriterSlot& slot, LevelCell& level, std::span<const float> samples);

    CaptureWriter(CaptureWriter&& other) noexcept;
    CaptureWriter& operator=(CaptureWriter&& other) noexcept;
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    // A writer that was never finished still gets its sizes written; failures
    // are ignored.
    ~CaptureWriter();

    // Lowers the data limit (tests reach it without writing gigabytes).
    void limit_data_bytes(std::uint32_t max_bytes);

    // Writes the final sizes, flushes and closes the file.
    Result<void> finish();

private:
    class WavOutput {
    public:
        WavOutput() = default;
        WavOutput(WavOutput&& other) noexcept;
        WavOutput& operator=(WavOutput&& other) noexcept;
        ~WavOutput();

        Result<void> open(const std::filesystem::path& path);
        // Appends the samples as one chunk: all of them or, when the buffer
        // cannot be flushed to make room, none.
        Result<void> append(std::span<const std::int16_t> samples);
        Result<void> flush();
        Result<void> write_sizes();
        Result<void> close();
        bool is_open() const { return fd_ >= 0; }
        std::uint32_t data_bytes() const { return data_bytes_; }

    private:
        int fd_ = -1;
        std::vector<std::uint8_t> buffer_;
        std::uint32_t data_bytes_ = 0;
    };

    CaptureWriter() = default;
    void process(LevelCell& level, std::span<const float> samples);

    WavOutput wav;
    double position = 0.0;
    std::uint32_t input_rate = 0;
    float last_sample = 0.0f;
    std::uint16_t input_channels = 1;
    // Reused for every block, so the steady state allocates nothing.
    std::vector<float> mono_;
    std::vector<std::int16_t> pcm_;
    std::uint32_t max_data_bytes_ = kMaxDataBytes;
};

// A shared, locked place for one source's writer. Empty at first; the capture
// thread puts the writer in; finish_writer takes it out for good. When the last
// reference goes, a writer still inside is finished with its errors ignored.
class WriterSlot {
public:
    WriterSlot() = default;
    WriterSlot(const WriterSlot&) = delete;
    WriterSlot& operator=(const WriterSlot&) = delete;

    // Puts a writer in; one already there is finished and replaced.
    void put(CaptureWriter writer);

private:
    friend class CaptureWriter;
    friend Result<void> finish_writer(WriterSlot& slot);

    std::mutex mutex_;
    std::optional<CaptureWriter> writer_;
    bool finished_ = false;
};

// A new empty slot.
std::shared_ptr<WriterSlot> writer_slot();

// Takes the writer out of the slot (leaving it empty for good) and finishes it:
// final sizes, flush, close. An empty slot gives success.
Result<void> finish_writer(WriterSlot& slot);

}  // namespace tolvan::capture
