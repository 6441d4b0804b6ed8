/*
 * Hashes with OpenSSL's EVP digest API. Sha256 and Sha1 each own a DigestContext through a pimpl:
 * update() feeds bytes, and finish() returns the digest and reinitialises the context, so the same
 * object can hash again. One-shot helpers wrap this, file helpers stream the file in 64 KiB reads
 * through read_file_chunks, and to_hex renders lower-case hex. random_bytes draws from OpenSSL's
 * generator and reports a failure as an Error carrying OpenSSL's message as its cause.
 */
#include "util/hash.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace tolvan::util {
namespace {

std::string openssl_error_text() {
    // Takes the oldest queued error code; 0 means the queue is empty.
    const unsigned long code = ERR_get_error();
    if (code == 0) return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    // Empties the thread's error queue, so a later failure reports its own code rather than one
    // left over from here.
    ERR_clear_error();
    return buf;
}

// A digest context fails only when memory runs out; that is reported as
// std::bad_alloc like any other allocation.
struct DigestContext {
    EVP_MD_CTX* ctx = nullptr;
    const EVP_MD* md = nullptr;

    explicit DigestContext(const EVP_MD* kind) : ctx(EVP_MD_CTX_new()), md(kind) {
        if (ctx == nullptr) throw std::bad_alloc();
        // Initialised at once, so a fresh context accepts updates without a separate start.
        start();
    }
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;

    void start() {
        // Also called by finish() to begin a new hash on the same context.
        if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) throw std::bad_alloc();
    }
};

// Feeds a whole file, read in chunks, to `update`.
template <class Update>
Result<void> read_file_chunks(const std::filesystem::path& path, Update update) {
    const auto failure = [&path](int err) {
        return Error("cannot read " + path.string()).caused_by(std::strerror(err));
    };
    // O_CLOEXEC keeps the descriptor from passing to child processes started while the file is
    // open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    std::string chunk(std::size_t{1} << 16, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return failure(err);
        }
        if (n == 0) break;
        // The view covers only the n bytes just read, and the buffer is reused on the next read,
        // so update must not keep the view.
        update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return ok();
}

}  // namespace

struct Sha256::Impl : DigestContext {
    Impl() : DigestContext(EVP_sha256()) {}
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // A moved-from hasher has a null impl_, so it gets a fresh context here.
    if (!impl_) impl_ = std::make_unique<Impl>();
    // Empty input skips the call, so a possibly null data pointer never reaches OpenSSL.
    if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
    update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
    if (!impl_) impl_ = std::make_unique<Impl>();
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length);
    // Resets the context, so the next update starts a new hash instead of continuing the finished
    // one.
    impl_->start();
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    Sha256 hasher;
    auto read = read_file_chunks(path, [&hasher](std::string_view chunk) { hasher.update(chunk); });
    // A read error returns before finish(), so no digest of a partial file is produced.
    if (!read) return read.error();
    return to_hex(hasher.finish());
}

struct Sha1::Impl : DigestContext {
    Impl() : DigestContext(EVP_sha1()) {}
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {}
Sha1::~Sha1() = default;
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;

void Sha1::update(std::span<const std::uint8_t> bytes) {
    // As in Sha256: a moved-from hasher gets a fresh context, and empty input is not passed on.
    if (!impl_) impl_ = std::make_unique<Impl>();
    if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

void Sha1::update(std::string_view bytes) {
    update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha1Digest Sha1::finish() {
    if (!impl_) impl_ = std::make_unique<Impl>();
    Sha1Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length);
    // Resets the context for reuse, as Sha256::finish does.
    impl_->start();
    return digest;
}

Sha1Digest sha1(std::string_view bytes) {
    Sha1 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha1_hex(std::string_view bytes) { return to_hex(sha1(bytes)); }

Result<std::string> sha1_file_hex(const std::filesystem::path& path) {
    Sha1 hasher;
    auto read = read_file_chunks(path, [&hasher](std::string_view chunk) { hasher.update(chunk); });
    if (!read) return read.error();
    return to_hex(hasher.finish());
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High nibble first: the byte 0x3c gives "3c".
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

Result<std::string> random_bytes(std::size_t count) {
    // RAND_bytes takes its count as an int, so a larger request is refused before anything is
    // allocated.
    if (count > static_cast<std::size_t>(INT_MAX)) {
        return Error("cannot make random bytes").caused_by("too many asked for");
    }
    std::string bytes(count, '\0');
    // A count of zero skips the generator and returns an empty string.
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        return Error("cannot make random bytes").caused_by(openssl_error_text());
    }
    return bytes;
}

}  // namespace tolvan::util
