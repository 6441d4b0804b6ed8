/*
 * Encodes bytes as padded base64 or unpadded base64url through one shared routine that turns three
 * bytes into four characters. Strict base64url decoding goes through a 256-entry table built at
 * compile time, gathering six bits per character and emitting a byte whenever eight are ready. It
 * also percent-encodes form names and values and joins pairs into a form body.
 */
#include "util/encoding.h"

#include <array>

namespace tolvan::util {
namespace {

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Room for padded output: four characters per started group of three bytes, so 5 bytes reserve
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit group, which is cut into four 6-bit indices.
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // Example: a single leftover byte 0xFF gives n = 0xFF0000, so indices 63 and 48 produce "/w",
    // then "==" when padded.
    if (rest == 1) {
        const std::uint32_t n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

constexpr std::array<std::int8_t, 256> make_url_table() {
    std::array<std::int8_t, 256> table{};
    // -1 marks every byte outside the alphabet, '=' included, and the decoder rejects any such
    // byte.
    for (auto& v : table) v = -1;
    for (std::size_t k = 0; k < kBase64Url.size(); ++k) {
        table[static_cast<unsigned char>(kBase64Url[k])] = static_cast<std::int8_t>(k);
    }
    return table;
}
constexpr auto kUrlTable = make_url_table();

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool form_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kBase64Url, false); }
std::string base64url_encode(std::string_view bytes) { return base64url_encode(as_bytes(bytes)); }

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kBase64, true); }
std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

std::optional<std::string> base64url_decode(std::string_view text) {
    // A remainder of one character carries only 6 bits, too few for a byte; remainders of 2 and 3
    // characters give 1 and 2 bytes.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = kUrlTable[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Only the low `bits` bits are still pending (at most 13); older bits shift out of the
        // unsigned 32-bit value harmlessly.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Example "AB": after two characters bits is 12, so the byte 0x00 is emitted and 4 bits
        // (0001) remain, which the final check rejects.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The bits past the last whole byte must be zero, or two texts would
    // decode to the same bytes.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string form_urlencode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (form_unreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // Example: '&' (0x26) becomes "%26", and a byte 0xE9 becomes "%E9".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // An empty list gives an empty string; a pair with an empty name and value still
        // contributes "=".
        if (!out.empty()) out += '&';
        out += form_urlencode_component(name);
        out += '=';
        out += form_urlencode_component(value);
    }
    return out;
}

}  // namespace tolvan::util
