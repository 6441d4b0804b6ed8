#include "capture/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

namespace tolvan::capture {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
// Enough for a 200 ms block of a device up to about 80 kHz; larger blocks grow it once.
constexpr std::size_t kReservedMonoSamples = 16384;

Error os_error(int err) { return Error(std::system_category().message(err)); }

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Result<void> write_all_at(int fd, const std::uint8_t* data, std::size_t count, off_t offset) {
    while (count > 0) {
        ssize_t n = ::pwrite(fd, data, count, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return os_error(EIO);
        data += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return ok();
}

// The sample for one interpolated value: clamped to full scale, scaled by
// 32767 and truncated toward zero; NaN is silence.
std::int16_t to_pcm16(float v) {
    if (std::isnan(v)) return 0;
    if (v < -1.0f) v = -1.0f;
    if (v > 1.0f) v = 1.0f;
    return static_cast<std::int16_t>(v * 32767.0f);
}

}  // namespace

// ---- LevelCell ----

void LevelCell::store(float level) {
    bits_.store(std::bit_cast<std::uint32_t>(level), std::memory_order_relaxed);
}

float LevelCell::load() const {
    return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
}

// ---- WavOutput ----

CaptureWriter::WavOutput::WavOutput(WavOutput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      data_bytes_(std::exchange(other.data_bytes_, 0)) {}

CaptureWriter::WavOutput& CaptureWriter::WavOutput::operator=(WavOutput&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        data_bytes_ = std::exchange(other.data_bytes_, 0);
    }
    return *this;
}

CaptureWriter::WavOutput::~WavOutput() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> CaptureWriter::WavOutput::open(const std::filesystem::path& path) {
    // Recordings are private to the user.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    fd_ = fd;
    buffer_.reserve(kBufferBytes);

    std::uint8_t h[44];
    std::memcpy(h + 0, "RIFF", 4);
    put_u32(h + 4, 0);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, 1);
    put_u32(h + 24, kOutputRate);
    put_u32(h + 28, kOutputRate * 2);
    put_u16(h + 32, 2);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, 0);
    buffer_.insert(buffer_.end(), h, h + sizeof h);
    // The header reaches the file at once, so the file is a valid (empty)
    // recording from its first moment, even if the process ends before the
    // first checkpoint. Should the write fail, what is left of the header
    // stays in the buffer for the next flush, as any sample would.
    (void)flush();
    return ok();
}

Result<void> CaptureWriter::WavOutput::flush() {
    if (buffer_.empty()) return ok();
    std::size_t done = 0;
    Result<void> result = ok();
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = os_error(errno);
            break;
        }
        if (n == 0) {
            result = os_error(EIO);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // What reached the file leaves the buffer; the rest waits for the next try.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
    return result;
}

Result<void> CaptureWriter::WavOutput::append(std::span<const std::int16_t> samples) {
    const std::size_t count = samples.size() * 2;
    if (buffer_.size() + count > kBufferBytes) {
        if (auto r = flush(); !r) return r;
    }
    const std::size_t at = buffer_.size();
    buffer_.resize(at + count);
    std::uint8_t* p = buffer_.data() + at;
    for (const std::int16_t sample : samples) {
        put_u16(p, static_cast<std::uint16_t>(sample));
        p += 2;
    }
    data_bytes_ += static_cast<std::uint32_t>(count);
    return ok();
}

Result<void> CaptureWriter::WavOutput::write_sizes() {
    std::uint8_t riff[4], data[4];
    put_u32(riff, 36 + data_bytes_);
    put_u32(data, data_bytes_);
    if (auto r = write_all_at(fd_, riff, 4, 4); !r) return r;
    return write_all_at(fd_, data, 4, 40);
}

Result<void> CaptureWriter::WavOutput::close() {
    Result<void> result = flush();
    if (result) result = write_sizes();
    if (result) result = flush();
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && result) result = os_error(errno);
    buffer_.clear();
    buffer_.shrink_to_fit();
    return result;
}

// ---- CaptureWriter ----

Result<CaptureWriter> CaptureWriter::create(const std::filesystem::path& path,
                                            std::uint32_t input_rate,
                                            std::uint16_t input_channels) {
    // A rate of 0 would make the resampling step 0 and the block loop endless.
    if (input_rate == 0) return Error("sample rate 0 Hz is not supported");
    CaptureWriter w;
    if (auto r = w.wav.open(path); !r) return r.error();
    w.position = 0.0;
    w.input_rate = input_rate;
    w.last_sample = 0.0f;
    w.input_channels = input_channels == 0 ? 1 : input_channels;
    w.mono_.reserve(kReservedMonoSamples);
    w.pcm_.reserve(kReservedMonoSamples);
    return Result<CaptureWriter>(std::move(w));
}

CaptureWriter::CaptureWriter(CaptureWriter&& other) noexcept
    : wav(std::move(other.wav)),
      position(other.position),
      input_rate(other.input_rate),
      last_sample(other.last_sample),
      input_channels(other.input_channels),
      mono_(std::move(other.mono_)),
      pcm_(std::move(other.pcm_)),
      max_data_bytes_(other.max_data_bytes_) {}

CaptureWriter& CaptureWriter::operator=(CaptureWriter&& other) noexcept {
    if (this != &other) {
        if (wav.is_open()) (void)wav.close();
        wav = std::move(other.wav);
        position = other.position;
        input_rate = other.input_rate;
        last_sample = other.last_sample;
        input_channels = other.input_channels;
        mono_ = std::move(other.mono_);
        pcm_ = std::move(other.pcm_);
        max_data_bytes_ = other.max_data_bytes_;
    }
    return *this;
}

CaptureWriter::~CaptureWriter() {
    if (wav.is_open()) (void)wav.close();
}

void CaptureWriter::limit_data_bytes(std::uint32_t max_bytes) {
    max_data_bytes_ = std::min(max_bytes & ~1u, kMaxDataBytes);
}

Result<void> CaptureWriter::finish() {
    if (!wav.is_open()) return ok();
    return wav.close();
}

void CaptureWriter::process(LevelCell& level, std::span<const float> samples) {
    const std::size_t count = samples.size();
    if (count == 0) {
        level.store(0.0f);
        return;
    }

    // Downmix: each group of input_channels samples (the last may be shorter)
    // becomes its average, summed in order from -0.0. One channel is its own
    // average, and two are halved by a product; both give exactly what the
    // division gives, without a division for every frame.
    const std::size_t channels = input_channels;
    const std::size_t n = (count + channels - 1) / channels;
    std::span<const float> mono = samples;
    if (channels > 1) {
        mono_.resize(n);
        if (channels == 2 && count % 2 == 0) {
            for (std::size_t g = 0; g < n; ++g) mono_[g] = (samples[2 * g] + samples[2 * g + 1]) * 0.5f;
        } else {
            for (std::size_t g = 0; g < n; ++g) {
                const std::size_t begin = g * channels;
                const std::size_t end = std::min(begin + channels, count);
                float sum = -0.0f;
                for (std::size_t k = begin; k < end; ++k) sum += samples[k];
                mono_[g] = sum / static_cast<float>(end - begin);
            }
        }
        mono = mono_;
    }

    // Level of the whole block, before anything is written. Eight running sums
    // of squares instead of one, so that the additions do not each wait for the
    // last (a block of under eight samples is summed in order, as one).
    float parts[8] = {};
    std::size_t g = 0;
    for (; g + 8 <= n; g += 8) {
        for (std::size_t k = 0; k < 8; ++k) parts[k] += mono[g + k] * mono[g + k];
    }
    for (; g < n; ++g) parts[0] += mono[g] * mono[g];
    const float squares =
        ((parts[0] + parts[1]) + (parts[2] + parts[3])) + ((parts[4] + parts[5]) + (parts[6] + parts[7]));
    const float block_level = std::sqrt(squares / static_cast<float>(n));

    // Linear interpolation at 16 kHz, continuing across blocks: position -1
    // is the previous block's last sample. The output buffer only ever grows;
    // it is sized for the block first and written by index, not appended to.
    const double step = static_cast<double>(input_rate) / static_cast<double>(kOutputRate);
    const double last = static_cast<double>(n - 1);
    if (position < last) {
        const auto expected = static_cast<std::size_t>((last - position) / step) + 2;
        if (pcm_.size() < expected) pcm_.resize(expected);
    }
    std::size_t produced = 0;
    while (position < last) {
        const double fi = std::floor(position);
        const auto i = static_cast<std::int64_t>(fi);
        float a, b;
        if (i < 0) {
            a = last_sample;
            b = mono[0];
        } else {
            a = mono[static_cast<std::size_t>(i)];
            b = mono[static_cast<std::size_t>(i) + 1];
        }
        const float frac = static_cast<float>(position - fi);
        // Only if repeated additions ever drift past the estimate's margin.
        if (produced == pcm_.size()) pcm_.resize(pcm_.size() + 16);
        pcm_[produced++] = to_pcm16(a + (b - a) * frac);
        position += step;
    }
    position -= static_cast<double>(n);
    last_sample = mono[n - 1];

    // Past the largest size the header can hold, samples are dropped rather
    // than wrapping the sizes.
    const std::uint32_t room = wav.data_bytes() < max_data_bytes_ ? (max_data_bytes_ - wav.data_bytes()) / 2 : 0;
    std::span<const std::int16_t> out(pcm_.data(), std::min<std::size_t>(produced, room));
    // Appended one whole second of output at a time at most, so that the header
    // is brought up to date each time a second is complete.
    while (!out.empty()) {
        const std::size_t to_checkpoint = (kCheckpointBytes - wav.data_bytes() % kCheckpointBytes) / 2;
        const auto chunk = out.first(std::min(out.size(), to_checkpoint));
        // A chunk that cannot be written is lost with the rest of the block;
        // the timing of later blocks is kept all the same.
        if (!wav.append(chunk)) return;
        out = out.subspan(chunk.size());
        if (wav.data_bytes() % kCheckpointBytes == 0) {
            // Best effort: what reached the disk becomes readable after a crash.
            if (wav.flush()) (void)wav.write_sizes();
        }
    }
    level.store(block_level);
}

void CaptureWriter::write_block(WriterSlot& slot, LevelCell& level, std::span<const float> samples) {
    std::lock_guard lock(slot.mutex_);
    if (!slot.writer_) return;
    slot.writer_->process(level, samples);
}

// ---- WriterSlot ----

void WriterSlot::put(CaptureWriter writer) {
    std::optional<CaptureWriter> old;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;  // the writer given is finished as it goes
        old = std::move(writer_);
        writer_.emplace(std::move(writer));
    }
}

std::shared_ptr<WriterSlot> writer_slot() { return std::make_shared<WriterSlot>(); }

Result<void> finish_writer(WriterSlot& slot) {
    std::lock_guard lock(slot.mutex_);
    slot.finished_ = true;
    if (!slot.writer_) return ok();
    std::optional<CaptureWriter> writer = std::move(slot.writer_);
    slot.writer_.reset();
    return writer->finish();
}

}  // namespace tolvan::capture
