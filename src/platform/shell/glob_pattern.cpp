/*
 * Compiles a glob once into a token list and matches whole texts against it without recursion.
 * compile folds literal runs into one token, collapses runs of "*", and expands each set's ranges
 * into its member bytes, so matching only ever compares bytes. matches_from then walks the tokens,
 * keeping a single back-track point at the last "*" seen.
 */
#include "platform/shell/glob_pattern.h"

namespace tolvan::platform::shell {

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
    GlobPattern g;
    g.text_ = std::string(pattern);
    auto literal = [&g](char c) {
        // Consecutive literal bytes share a token: "ab\*c" compiles to the single literal "ab*c".
        if (g.tokens_.empty() || g.tokens_.back().kind != Kind::literal) g.tokens_.push_back({Kind::literal, {}});
        g.tokens_.back().chars.push_back(c);
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '*') {
            // Runs of "*" mean the same as one.
            if (g.tokens_.empty() || g.tokens_.back().kind != Kind::any_run) g.tokens_.push_back({Kind::any_run, {}});
        } else if (c == '?') {
            g.tokens_.push_back({Kind::any_one, {}});
        } else if (c == '\\') {
            if (i + 1 >= pattern.size()) return Error("invalid pattern \"" + g.text_ + "\": it ends with \"\\\"");
            literal(pattern[++i]);
        } else if (c == '[') {
            Token t{Kind::set, {}};
            size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '!') {
                t.negated = true;
                ++j;
            }
            // A "]" right after the opening stands for itself.
            size_t first = j;
            bool closed = false;
            while (j < pattern.size()) {
                // The test j != first lets a "]" right after "[" or "[!" be a member, so "[]a]"
                // holds "]" and "a".
                if (pattern[j] == ']' && j != first) {
                    closed = true;
                    break;
                }
                // A "-" becomes a range only with a member on each side. In "[a-]" the "-" before
                // the closing bracket is a member, so the set holds "a" and "-".
                if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
                    unsigned char lo = static_cast<unsigned char>(pattern[j]);
                    unsigned char hi = static_cast<unsigned char>(pattern[j + 2]);
                    if (lo > hi) return Error("invalid pattern \"" + g.text_ + "\": a range runs backwards");
                    // For example, "[a-e]" adds the five bytes a to e.
                    for (unsigned v = lo; v <= hi; ++v) t.chars.push_back(static_cast<char>(v));
                    j += 3;
                } else {
                    t.chars.push_back(pattern[j]);
                    ++j;
                }
            }
            if (!closed) return Error("invalid pattern \"" + g.text_ + "\": \"[\" is not closed");
            g.tokens_.push_back(std::move(t));
            // i is left on the "]", and the loop's own increment steps past it.
            i = j;
        } else {
            literal(c);
        }
    }
    return g;
}

bool GlobPattern::in_set(const Token& t, unsigned char c) {
    bool found = t.chars.find(static_cast<char>(c)) != std::string::npos;
    // A negated set inverts the membership test.
    return found != t.negated;
}

bool GlobPattern::matches(std::string_view text) const { return matches_from(0, text); }

bool GlobPattern::matches_from(size_t token, std::string_view text) const {
    // Iterative with one back-track point per "*": the last "*" seen takes one
    // more character whenever what follows it fails. Linear in practice, and
    // never exponential.
    size_t ti = token;
    // Example: "*.txt" against "a.txt". The ".txt" token fails at 0, so the "*" takes "a"; ".txt"
    // then matches from 1, and tokens and text run out together.
    size_t pos = 0;
    size_t star_token = std::string::npos;
    size_t star_pos = 0;
    while (true) {
        if (ti < tokens_.size()) {
            const Token& t = tokens_[ti];
            bool advanced = false;
            switch (t.kind) {
                case Kind::any_run:
                    star_token = ti;
                    star_pos = pos;
                    ++ti;
                    continue;
                case Kind::literal:
                    if (text.compare(pos, t.chars.size(), t.chars) == 0 && pos + t.chars.size() <= text.size()) {
                        pos += t.chars.size();
                        advanced = true;
                    }
                    break;
                case Kind::any_one:
                    if (pos < text.size()) {
                        ++pos;
                        advanced = true;
                    }
                    break;
                case Kind::set:
                    if (pos < text.size() && in_set(t, static_cast<unsigned char>(text[pos]))) {
                        ++pos;
                        advanced = true;
                    }
                    break;
            }
            if (advanced) {
                ++ti;
                continue;
            }
        } else if (pos == text.size()) {
            return true;
        }
        // Mismatch, or tokens used up before the text: let the last "*" take one more.
        if (star_token == std::string::npos || star_pos >= text.size()) return false;
        ++star_pos;
        pos = star_pos;
        // Matching resumes at the token after the "*", so tokens before it are never retried.
        ti = star_token + 1;
    }
}

}  // namespace tolvan::platform::shell
