/*
 * Decodes and encodes UTF-8, classifies code points through utf8proc categories and fixed lists,
 * and lowercases text. Every reader of UTF-8 here steps through the text with decode_utf8, which
 * advances a position the caller shares across calls and turns each bad sequence into
 * kReplacementCharacter. to_lower has an ASCII fast path; otherwise it decodes the whole text
 * first so that the final-sigma rule can look at neighbours on both sides.
 */
#include "util/text.h"

#include <utf8proc.h>

namespace tolvan::util {
namespace {

bool in_range(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

utf8proc_category_t category(char32_t c) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// Cased and Case_Ignorable as the final-sigma rule uses them, from the
// general category and the case mappings utf8proc has.
bool is_cased(char32_t c) {
    // Letters of the three cased categories count at once; any other code point counts when
    // utf8proc maps it to a different lower or upper case.
    switch (category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
            return true;
        default: {
            const auto cp = static_cast<utf8proc_int32_t>(c);
            return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
        }
    }
}

// The fixed list is checked before the categories, so those punctuation code points count whatever
// category utf8proc gives them.
bool is_case_ignorable(char32_t c) {
    switch (c) {
        case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F:
        case 0x05F4: case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13:
        case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
            return true;
        default:
            break;
    }
    switch (category(c)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            return false;
    }
}

// Capital sigma becomes final sigma when a cased letter precedes it and none
// follows it (case-ignorable characters in between are skipped).
bool is_final_sigma(const std::vector<char32_t>& cps, std::size_t at) {
    // Walks back past ignorable code points and lets the first other one decide; reaching the
    // start means nothing cased precedes. For "ΟΔΟΣ" at 3 the Ο before is cased and nothing
    // follows, so the result is true; for "ΣΑ" at 0 it is false.
    std::size_t k = at;
    bool cased_before = false;
    while (k > 0) {
        const char32_t c = cps[--k];
        if (is_case_ignorable(c)) continue;
        cased_before = is_cased(c);
        break;
    }
    if (!cased_before) return false;
    for (k = at + 1; k < cps.size(); ++k) {
        if (is_case_ignorable(cps[k])) continue;
        return !is_cased(cps[k]);
    }
    return true;
}

}  // namespace

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    // The caller must have pos < text.size(); pos ends past the bytes consumed.
    const auto b0 = static_cast<unsigned char>(text[pos++]);
    if (b0 < 0x80) return b0;

    int more = 0;
    char32_t cp = 0;
    // The allowed range of the second byte rules out overlong forms,
    // surrogates and values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (in_range(b0, 0xC2, 0xDF)) {
        more = 1;
        cp = b0 & 0x1F;
    } else if (in_range(b0, 0xE0, 0xEF)) {
        more = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (in_range(b0, 0xF0, 0xF4)) {
        more = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes and bytes 0xC0, 0xC1 and 0xF5 to 0xFF land here, and only that
        // one byte is consumed.
        return kReplacementCharacter;
    }
    for (int k = 0; k < more; ++k) {
        if (pos >= text.size()) return kReplacementCharacter;
        const auto b = static_cast<unsigned char>(text[pos]);
        // A bad continuation byte is left unconsumed, so the next call starts at it: "\xE2\x41"
        // gives kReplacementCharacter, then 'A'.
        if (!in_range(b, lo, hi)) return kReplacementCharacter;
        // Only the second byte has the narrowed range; later bytes take any continuation value.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF cannot be encoded, so they are written as
    // kReplacementCharacter.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        // A decode that returns kReplacementCharacter counts as invalid only when the consumed
        // bytes are not that three-byte literal, so text already holding the character passes.
        if (decode_utf8(text, pos) == kReplacementCharacter &&
            text.substr(at, pos - at) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

std::string sanitize_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    // The reservation is only a starting size: each single bad byte becomes a multi-byte
    // replacement.
    out.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) append_utf8(out, decode_utf8(text, pos));
    return out;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
        case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
            return true;
        default:
            // Besides the listed code points, the whole run 0x2000 to 0x200A counts.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_letter(char32_t c) {
    switch (category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
            return true;
        default:
            return false;
    }
}

// Number categories are checked first; anything else falls back to the letter test.
bool is_alphanumeric(char32_t c) {
    switch (category(c)) {
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return is_letter(c);
    }
}

std::string_view trim_white_space(std::string_view text) { return trim_if(text, is_white_space); }

std::vector<std::string_view> split_white_space(std::string_view text) {
    return split_if(text, is_white_space);
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool ascii = true;
    // Lowercases while scanning; the first byte at or above 0x80 abandons this and the text is
    // redone from the start below.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (ascii) return out;

    std::vector<char32_t> cps;
    cps.reserve(text.size());
    // Invalid bytes decode to kReplacementCharacter, so the output is valid UTF-8 even for bad
    // input.
    for (std::size_t pos = 0; pos < text.size();) cps.push_back(decode_utf8(text, pos));
    out.clear();
    for (std::size_t k = 0; k < cps.size(); ++k) {
        const char32_t c = cps[k];
        if (c == 0x0130) {
            // Capital I with dot above keeps its dot as a combining mark.
            append_utf8(out, U'i');
            append_utf8(out, 0x0307);
        } else if (c == 0x03A3) {
            append_utf8(out, is_final_sigma(cps, k) ? 0x03C2 : 0x03C3);
        } else {
            // Each code point maps to exactly one through utf8proc's single-code-point lowercase
            // mapping.
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return out;
}

}  // namespace tolvan::util
