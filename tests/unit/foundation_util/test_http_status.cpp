/*
 * Checks http_reason_phrase for assigned codes, and checks that unassigned, out-of-range and
 * negative codes all give the same placeholder text.
 */
#include <gtest/gtest.h>

#include "util/http_status.h"

namespace tolvan::util {
namespace {

TEST(HttpReasonPhrase, StandardStatusesHaveTheirPhraseAndOthersSayUnknown) {
    struct Case {
        long status;
        const char* phrase;
    } cases[] = {
        {200, "OK"},
        {103, "Early Hints"},
        {308, "Permanent Redirect"},
        {404, "Not Found"},
        {418, "I'm a teapot"},
        {425, "Too Early"},
        {429, "Too Many Requests"},
        {511, "Network Authentication Required"},
        // No standard phrase: unassigned, out of range, or no reply at all.
        {0, "<unknown status code>"},
        {299, "<unknown status code>"},
        {306, "<unknown status code>"},
        {599, "<unknown status code>"},
        {-1, "<unknown status code>"},
    };
    // Streaming the status names the failing row, since every row runs inside one test.
    for (const auto& c : cases) EXPECT_EQ(http_reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace
}  // namespace tolvan::util
