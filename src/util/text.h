// Unicode helpers for UTF-8 texts. Invalid UTF-8 never stops them: each
// ill-formed sequence reads as U+FFFD (one per maximal invalid subpart, as
// the WHATWG decoder does).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::util {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point at pos, advancing pos past it; U+FFFD for an ill-formed
// sequence (pos then moves past that sequence's maximal subpart). pos must be
// below text.size().
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of c (U+FFFD for a surrogate or a value past U+10FFFF).
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// Unicode's White_Space property.
bool is_white_space(char32_t c);
// General category L (Lu, Ll, Lt, Lm, Lo).
bool is_letter(char32_t c);
// General category L or N (letters and numbers).
bool is_alphanumeric(char32_t c);

// The text without the characters at both ends for which drop(c) holds. The
// result is a view into text; bytes inside it are left as they are.
template <typename Pred>
std::string_view trim_if(std::string_view text, Pred drop) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!drop(decode_utf8(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        if (!drop(decode_utf8(text, pos))) end = pos;
    }
    return text.substr(begin, end - begin);
}

// The non-empty pieces of text between characters for which cut(c) holds,
// in order, as views into text.
template <typename Pred>
std::vector<std::string_view> split_if(std::string_view text, Pred cut) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        if (cut(decode_utf8(text, pos))) {
            if (at > start) pieces.push_back(text.substr(start, at - start));
            start = pos;
        }
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

// trim_if and split_if with Unicode white space.
std::string_view trim_white_space(std::string_view text);
std::vector<std::string_view> split_white_space(std::string_view text);

// Full Unicode lower case (special casings and the final sigma included).
// Ill-formed sequences come out as U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace tolvan::util
