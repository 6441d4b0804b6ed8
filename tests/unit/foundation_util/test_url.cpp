/*
 * Checks parse_url on accepted and refused text, and parse_form_urlencoded on query strings.
 * Accepted URLs come back normalised: scheme and host lower-cased, user info dropped, a port equal
 * to the scheme's default dropped, dot segments removed, an empty path made "/", IPv6 hosts
 * compressed and lower-cased, and spaces in the path percent-encoded. Query and fragment keep
 * their text as written.
 */
#include <gtest/gtest.h>

#include "util/url.h"
#include "unit/foundation_util/printable.h"

namespace tolvan::util {
namespace {

struct UrlCase {
    std::string text;
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << test::printable(c.text); }

class ParseUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrl, GivesNormalisedParts) {
    const auto& c = GetParam();
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url.ok()) << url.error().full_text();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    // A port is dropped only when it is the default for its own scheme, so http with 443 keeps it.
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
}

constexpr std::nullopt_t kNone = std::nullopt;

// A file URL gives an empty host, and ".." removes the segment before it while path case is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrl,
    ::testing::Values(
        UrlCase{"HTTPS://User:Pw@ExAmple.COM:8443/A/b/../c?x=1#f", "https", "example.com", 8443, "/A/c", "x=1", "f"},
        UrlCase{"http://example.com", "http", "example.com", kNone, "/", kNone, kNone},
        UrlCase{"http://example.com:80/", "http", "example.com", kNone, "/", kNone, kNone},
        UrlCase{"https://example.com:443/x", "https", "example.com", kNone, "/x", kNone, kNone},
        UrlCase{"http://example.com:443/x", "http", "example.com", 443, "/x", kNone, kNone},
        UrlCase{"http://[::1]:8080/cb?a", "http", "[::1]", 8080, "/cb", "a", kNone},
        UrlCase{"http://[FE80:0:0:0:0:0:0:1]/", "http", "[fe80::1]", kNone, "/", kNone, kNone},
        UrlCase{"http://127.0.0.1:49152/callback?code=a+b&state=%41", "http", "127.0.0.1", 49152, "/callback",
                "code=a+b&state=%41", kNone},
        UrlCase{"https://calendar.example/api/intelligence/calendar/upcoming?days=1&limit=25", "https",
                "calendar.example", kNone, "/api/intelligence/calendar/upcoming", "days=1&limit=25", kNone},
        UrlCase{"https://Meet.Corvath.example/m/abc-123_x", "https", "meet.corvath.example", kNone, "/m/abc-123_x",
                kNone, kNone},
        UrlCase{"http://a.example/b c", "http", "a.example", kNone, "/b%20c", kNone, kNone},
        UrlCase{"file:///tmp/x", "file", "", kNone, "/tmp/x", kNone, kNone}));

TEST(ParseUrl, RefusesWhatDoesNotParse) {
    // Refused: no scheme, scheme-relative text, no host, a port that is too large or not numeric,
    // spaces in the host or before the scheme, schemes with no authority part, and a host with a
    // NUL byte inside it. The explicit length 31 keeps the NUL and everything after it in the
    // string.
    for (const std::string& text : std::vector<std::string>{
             "", "example.com/x", "//example.com/x", "http://", "http://a.example:99999/", "http://a.example:x/",
          "http://exa mple.com/", " http://a.example/", "mailto:someone@example.com", "tel:+123",
          std::string("http://a.example\0.evil.example/", 31)}) {
        const auto url = parse_url(text);
        // The message is built only on failure, that is only when parsing wrongly succeeded, so
        // url->host is read only then.
        ASSERT_FALSE(url.ok()) << text << " -> " << url->host;
        EXPECT_FALSE(url.error().message().empty());
    }
}

TEST(ParseUrl, QueryWithBlanksStillDecodesToTheSameValues) {
    const auto url = parse_url("http://127.0.0.1/callback?error=access denied&state=é");
    ASSERT_TRUE(url.ok());
    ASSERT_TRUE(url->query.has_value());
    // A raw space and é in the query survive parse_url and decode to the same pairs as their
    // encoded forms.
    EXPECT_EQ(parse_form_urlencoded(*url->query), (FormPairs{{"error", "access denied"}, {"state", "é"}}));
}

struct QueryCase {
    std::string query;
    FormPairs pairs;
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << test::printable(c.query); }

class ParseFormUrlencoded : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ParseFormUrlencoded, DecodesPairsInOrder) {
    EXPECT_EQ(parse_form_urlencoded(GetParam().query), GetParam().pairs);
}

// A key without '=' gets an empty value, and only the first '=' splits. Repeated keys stay
// separate and in order, and empty pieces are skipped. '+' means space, and hex digits may be
// either case. Broken escapes stay literal, and bytes that are not valid UTF-8 after decoding
// become U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFormUrlencoded,
    ::testing::Values(QueryCase{"", {}}, QueryCase{"&&", {}}, QueryCase{"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
                      QueryCase{"code&state=", {{"code", ""}, {"state", ""}}}, QueryCase{"=x", {{"", "x"}}},
                      QueryCase{"a=b=c", {{"a", "b=c"}}},
                      QueryCase{"state=x&state=y", {{"state", "x"}, {"state", "y"}}},
                      QueryCase{"a+b=c%20d+e", {{"a b", "c d e"}}}, QueryCase{"%73tate=%41", {{"state", "A"}}},
                      QueryCase{"k=%C3%A9%e2%82%ac", {{"k", "é€"}}}, QueryCase{"k=%2B%26%3D", {{"k", "+&="}}},
                      QueryCase{"k=%zz%4%", {{"k", "%zz%4%"}}}, QueryCase{"k=%FF", {{"k", "\uFFFD"}}},
                      QueryCase{"k=\xC3", {{"k", "\uFFFD"}}}));

}  // namespace
}  // namespace tolvan::util
