// Short ASCII names for table rows, so that test names and failure messages
// show the case instead of its bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tolvan::test {

inline std::string printable(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += ch;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace tolvan::test
