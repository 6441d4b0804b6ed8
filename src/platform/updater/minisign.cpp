/*
 * Decodes minisign key and signature files and checks signatures with OpenSSL's Ed25519 against a
 * BLAKE2b-512 digest. The file parsers split the text into lines, base64-decode the second (and
 * fourth) line and cut the bytes into fixed fields; the config forms first decode one more layer
 * of base64. Blake2b512 hashes a download piece by piece. verify_prehashed then checks, in order,
 * the algorithm, the key id, the signature over the digest and the global signature over the
 * signature and the trusted comment.
 */
#include "platform/updater/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <optional>
#include <vector>

namespace tolvan::platform::updater {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Splits on \n and drops one trailing \r from each line. A final newline adds no empty line, and
// empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<void> ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::span<const std::uint8_t> signature,
                            std::span<const std::uint8_t> message) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
    if (!pkey) return Error("the public key is not a valid Ed25519 key");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes the whole message at once, hence the one-shot EVP_DigestVerify with no digest
    // named. The short-circuit leaves good false if any step fails, and both objects are freed on
    // every path.
    bool good = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (!good) return Error("Ed25519 verification failed");
    return ok();
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    // Only padded input is accepted, so the length must be a multiple of four.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding only in the last group, only at its end.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                v[j] = 0;
                ++pad;
            } else {
                if (pad) return std::nullopt;
                v[j] = base64_value(c);
                if (v[j] < 0) return std::nullopt;
            }
        }
        // Four 6-bit values make 24 bits: "TQ==" gives 19 and 16, so n = 0x4D0000 and the single
        // byte is 'M'. "TR==" leaves 0x1000 in the low bits and is refused.
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>((n >> 16) & 0xff));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
        // The bits past the last whole byte must be zero.
        if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) return std::nullopt;
    }
    return out;
}

std::string key_id_text(const KeyId& id) {
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    // Bytes are printed from last to first, so id bytes 01 02 … 08 print as "0807060504030201".
    for (size_t i = id.size(); i-- > 0;) {
        s.push_back(hex[id[i] >> 4]);
        s.push_back(hex[id[i] & 0xf]);
    }
    return s;
}

Result<MinisignPublicKey> MinisignPublicKey::from_file_text(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment:")) {
        return Error("the public key is not a minisign public-key file");
    }
    auto raw = base64_decode(lines[1]);
    if (!raw) return Error("the public key is not valid base64");
    // 42 bytes: two algorithm letters, the eight-byte key id and the 32-byte key.
    if (raw->size() != 42) return Error("the public key has the wrong length");
    // A key file names "Ed"; the algorithm of a signature is judged separately, from the
    // signature's own two letters in verify_prehashed.
    if (raw->compare(0, 2, "Ed") != 0) return Error("the public key is not an Ed25519 minisign key");
    MinisignPublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<MinisignPublicKey> MinisignPublicKey::from_config(std::string_view base64_of_file) {
    // The configured value wraps the whole key file in base64, so it is decoded to text before its
    // lines are read.
    auto file = base64_decode(base64_of_file);
    if (!file) return Error("the configured public key is not valid base64");
    return from_file_text(*file);
}

Result<MinisignSignature> MinisignSignature::from_file_text(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") ||
        !starts_with(lines[2], "trusted comment: ")) {
        return Error("the signature is not a minisign signature file");
    }
    auto raw = base64_decode(lines[1]);
    if (!raw) return Error("the signature is not valid base64");
    // 74 bytes: two algorithm letters, the key id and the 64-byte signature.
    if (raw->size() != 74) return Error("the signature has the wrong length");
    auto global = base64_decode(lines[3]);
    if (!global) return Error("the signature of the trusted comment is not valid base64");
    if (global->size() != 64) return Error("the signature of the trusted comment has the wrong length");
    MinisignSignature s;
    std::memcpy(s.algorithm.data(), raw->data(), 2);
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    // The prefix and its space are dropped; the rest of the line is exactly the text the global
    // signature covers.
    s.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Result<MinisignSignature> MinisignSignature::from_base64(std::string_view base64_of_file) {
    auto file = base64_decode(base64_of_file);
    if (!file) return Error("the signature is not valid base64");
    return from_file_text(*file);
}

struct Blake2b512::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Blake2b512::Blake2b512() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_blake2b512(), nullptr) != 1) {
        // Only an allocation failure gets here; nothing can go on without memory.
        std::abort();
    }
}

Blake2b512::~Blake2b512() {
    if (impl_) EVP_MD_CTX_free(impl_->ctx);
}

void Blake2b512::update(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

void Blake2b512::update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

// The final step fills d and the context is started again, so the same object can hash another
// input afterwards.
Blake2b512Digest Blake2b512::finish() {
    Blake2b512Digest d{};
    unsigned len = 0;
    EVP_DigestFinal_ex(impl_->ctx, d.data(), &len);
    EVP_DigestInit_ex(impl_->ctx, EVP_blake2b512(), nullptr);
    return d;
}

Result<void> verify_prehashed(const MinisignPublicKey& key, const MinisignSignature& sig,
                              const Blake2b512Digest& file_digest) {
    // "Ed" (legacy) and "ED" (prehashed) differ only in case. The legacy one gets its own error
    // before any other algorithm is refused.
    if (sig.algorithm[0] == 'E' && sig.algorithm[1] == 'd') {
        return Error("the signature uses the legacy minisign algorithm, which is not accepted");
    }
    if (sig.algorithm[0] != 'E' || sig.algorithm[1] != 'D') return Error("the signature algorithm is not supported");
    // Comparing the ids first gives a clear error for a signature from another key, before any
    // Ed25519 work is done.
    if (sig.key_id != key.key_id) {
        return Error("the signature was made with another key (key id " + key_id_text(sig.key_id) + ", expected " +
                     key_id_text(key.key_id) + ")");
    }
    if (!ed25519_verify(key.key, sig.signature, file_digest)) return Error("the signature does not match the file");
    // The message is built from the 64 signature bytes followed by the comment text, without its
    // prefix or line end.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (!ed25519_verify(key.key, sig.global_signature, global)) {
        return Error("the signature of the trusted comment does not hold");
    }
    return ok();
}

Result<void> verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
    // Hashes the whole buffer and goes through the prehashed check, so only "ED" signatures can
    // pass here too.
    Blake2b512 h;
    h.update(data);
    return verify_prehashed(key, sig, h.finish());
}

}  // namespace tolvan::platform::updater
