/*
 * Builds page-asset tables for tests from plain path and content pairs. Each content is
 * Brotli-compressed at top quality in text mode, and every ".js" path adds a SHA-256 script hash
 * of its uncompressed text to the global list. The compressed bytes live in a shared string that
 * the entry also holds, so the entry's string_view stays valid as long as the entry does.
 */
#include "support/page_table.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tolvan::test {

std::string brotli_compress(const std::string& bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    // BrotliEncoderMaxCompressedSize gives 0 when it has no bound for the input size, so a
    // fallback buffer size is used.
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    // The encoder has set size to the number of bytes it actually wrote.
    out.resize(size);
    return out;
}

std::string sha256_hash_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    // For a 32-byte digest this is 4*((32+2)/3) = 44 characters plus one for the NUL that
    // EVP_EncodeBlock writes; n does not count that NUL.
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + b64 + "'";
}

platform::shell::PageAssetTable make_page_table(const std::vector<std::pair<std::string, std::string>>& files) {
    using namespace platform::shell;
    std::vector<AssetEntry> entries;
    std::vector<CspHash> global;
    for (const auto& [path, content] : files) {
        auto owner = std::make_shared<const std::string>(brotli_compress(content));
        entries.push_back(AssetEntry{path, std::string_view(*owner), owner});
        // A path that is exactly ".js" does not count as a script.
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
            global.push_back(CspHash{CspHashKind::script, sha256_hash_source(content)});
        }
    }
    return PageAssetTable(std::move(entries), std::move(global), {{"/index.html", {}}});
}

}  // namespace tolvan::test
