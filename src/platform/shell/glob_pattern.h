// Glob patterns for window labels and link patterns, compiled once and then
// matched against a whole text, case-sensitively. "*" stands for any run of
// characters ("/" included), "?" for one character, "[abc]", "[a-z]" and
// "[!abc]" for one character of (or not of) a class; "\" takes the next
// character literally. Characters are bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tolvan::platform::shell {

class GlobPattern {
public:
    // Fails on an unclosed "[" or a "\" at the end.
    static Result<GlobPattern> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

    bool operator==(const GlobPattern& other) const { return text_ == other.text_; }

private:
    enum class Kind { literal, any_one, any_run, set };
    struct Token {
        Kind kind;
        std::string chars;     // literal bytes, or the members of a set
        bool negated = false;  // a set given as "[!...]"
    };

    bool matches_from(size_t token, std::string_view text) const;
    static bool in_set(const Token& t, unsigned char c);

    std::string text_;
    std::vector<Token> tokens_;
};

}  // namespace tolvan::platform::shell
