#include "transcribe/wav_reader.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan::transcribe {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

const char* const kShortRead = "Failed to read enough bytes.";

Error system_error(int err) { return Error(std::strerror(err)); }

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A read-only file descriptor with exact reads and forward skips.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads up to n bytes; fewer only at the end of the file.
    Result<size_t> read_some(void* buf, size_t n) {
        size_t got = 0;
        auto* out = static_cast<unsigned char*>(buf);
        while (got < n) {
            ssize_t r = ::read(fd_, out + got, n - got);
            if (r < 0) {
                if (errno == EINTR) continue;
                return system_error(errno);
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
            pos_ += static_cast<uint64_t>(r);
        }
        return got;
    }

    // Reads exactly n bytes of the header; a short file is a truncated header.
    Result<void> read_exact(void* buf, size_t n) {
        auto got = read_some(buf, n);
        if (!got) return got.error();
        if (*got != n) return Error(kShortRead);
        return {};
    }

    // Moves forward by n bytes; past the end only shows at the next read.
    Result<void> skip(uint64_t n) {
        if (n == 0) return {};
        if (n > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - pos_) return Error(kShortRead);
        off_t target = static_cast<off_t>(pos_ + n);
        if (::lseek(fd_, target, SEEK_SET) < 0) {
            // Not seekable (a pipe): read and drop.
            if (errno != ESPIPE) return system_error(errno);
            unsigned char scratch[4096];
            while (n > 0) {
                size_t want = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
                auto got = read_some(scratch, want);
                if (!got) return got.error();
                if (*got == 0) return Error(kShortRead);
                n -= *got;
            }
            return {};
        }
        pos_ = static_cast<uint64_t>(target);
        return {};
    }

    uint64_t position() const { return pos_; }

private:
    int fd_;
    uint64_t pos_ = 0;
};

struct Fmt {
    WavFormat format;
    uint16_t sample_bytes = 0;  // bytes each sample takes in the data
};

Result<Fmt> read_fmt(File& file, uint32_t size) {
    if (size < 16) return Error("invalid fmt chunk");
    unsigned char b[16];
    if (auto r = file.read_exact(b, sizeof b); !r) return r.error();
    Fmt fmt;
    fmt.format.format_tag = le16(b);
    fmt.format.channels = le16(b + 2);
    fmt.format.sample_rate = le32(b + 4);
    fmt.format.bits_per_sample = le16(b + 14);
    uint32_t consumed = 16;

    if (fmt.format.format_tag == kFormatExtensible && size >= 40) {
        // cbSize, valid bits, channel mask, then the sub-format GUID whose first
        // two bytes are the plain format tag.
        unsigned char ext[24];
        if (auto r = file.read_exact(ext, sizeof ext); !r) return r.error();
        consumed += sizeof ext;
        fmt.format.format_tag = le16(ext + 8);
    }
    if (auto r = file.skip(size - consumed); !r) return r.error();

    const WavFormat& f = fmt.format;
    if ((f.format_tag != kFormatPcm && f.format_tag != kFormatFloat) || f.channels == 0 ||
        f.bits_per_sample == 0 || f.bits_per_sample > 32) {
        return Error("unsupported wave format");
    }
    fmt.sample_bytes = static_cast<uint16_t>((f.bits_per_sample + 7) / 8);
    return fmt;
}

// Only 8- and 16-bit integer samples can be taken as 16-bit values; any other
// sample is skipped.
bool readable(const Fmt& fmt) {
    return fmt.format.format_tag == kFormatPcm &&
           (fmt.format.bits_per_sample == 16 || fmt.format.bits_per_sample == 8);
}

float convert(const Fmt& fmt, const unsigned char* p) {
    int16_t v = fmt.format.bits_per_sample == 16
                    ? static_cast<int16_t>(le16(p))
                    : static_cast<int16_t>(static_cast<int>(p[0]) - 128);  // 8-bit is unsigned
    return static_cast<float>(v) / 32767.0f;
}

}  // namespace

Result<WavContents> read_wav(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_error(errno);
    File file(fd);

    std::optional<uint64_t> file_size;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file_size = static_cast<uint64_t>(st.st_size);

    unsigned char tag[12];
    if (auto r = file.read_exact(tag, 4); !r) return r.error();
    if (std::memcmp(tag, "RIFF", 4) != 0) return Error("no RIFF tag found");
    if (auto r = file.read_exact(tag + 4, 8); !r) return r.error();
    if (std::memcmp(tag + 8, "WAVE", 4) != 0) return Error("no WAVE tag found");

    std::optional<Fmt> fmt;
    uint32_t data_size = 0;
    while (true) {
        unsigned char header[8];
        if (auto r = file.read_exact(header, sizeof header); !r) return r.error();
        uint32_t size = le32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            auto f = read_fmt(file, size);
            if (!f) return f.error();
            fmt = *f;
            if (auto r = file.skip(size & 1u); !r) return r.error();
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!fmt) return Error("missing fmt chunk");
            data_size = size;
            break;
        } else {
            // Chunks are padded to an even length.
            if (auto r = file.skip(static_cast<uint64_t>(size) + (size & 1u)); !r) return r.error();
        }
    }

    WavContents out;
    out.format = fmt->format;
    out.declared_data_size = data_size;

    // A header that still says 0, or more than the file holds, is what an
    // unfinished recording leaves: take what is there.
    uint64_t data_bytes = data_size;
    if (file_size) {
        uint64_t here = file.position();
        uint64_t available = *file_size > here ? *file_size - here : 0;
        if (data_bytes == 0 || data_bytes > available) data_bytes = available;
    } else if (data_bytes == 0) {
        data_bytes = std::numeric_limits<uint64_t>::max();
    }

    if (!readable(*fmt)) return out;
    const size_t sample_bytes = fmt->sample_bytes;
    const uint64_t count = data_bytes / sample_bytes;
    if (file_size) out.samples.reserve(static_cast<size_t>(count));

    // Whole samples in blocks; a sample cut off by the end of the file is dropped.
    std::vector<unsigned char> buf(sample_bytes * 8192);
    uint64_t left = count;
    while (left > 0) {
        size_t want_samples = left < 8192 ? static_cast<size_t>(left) : 8192;
        auto got = file.read_some(buf.data(), want_samples * sample_bytes);
        if (!got) return got.error();
        size_t whole = *got / sample_bytes;
        for (size_t i = 0; i < whole; ++i) out.samples.push_back(convert(*fmt, buf.data() + i * sample_bytes));
        if (*got < want_samples * sample_bytes) break;
        left -= want_samples;
    }
    return out;
}

}  // namespace tolvan::transcribe
