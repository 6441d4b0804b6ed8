// SHA-256, SHA-1 and secure random bytes, on OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tolvan::util {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 fed piece by piece (a download as it arrives, a file in chunks).
// After finish() the hasher starts over, empty.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    Sha256Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Sha256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal, 64 characters.
std::string sha256_hex(std::string_view bytes);
// The digest of a whole file, read in chunks; the error names the file.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

using Sha1Digest = std::array<std::uint8_t, 20>;

// SHA-1 fed piece by piece, for checking files against digests published as
// SHA-1 (the recogniser's model files). Not for anything that must resist a
// forger who chooses both files. After finish() the hasher starts over, empty.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(Sha1&&) noexcept;
    Sha1& operator=(Sha1&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    Sha1Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Sha1Digest sha1(std::string_view bytes);
// Lower-case hexadecimal, 40 characters.
std::string sha1_hex(std::string_view bytes);
// The digest of a whole file, read in chunks; the error names the file.
Result<std::string> sha1_file_hex(const std::filesystem::path& path);

// Lower-case hexadecimal of any bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

// count bytes from OpenSSL's cryptographically secure generator.
Result<std::string> random_bytes(std::size_t count);

}  // namespace tolvan::util
