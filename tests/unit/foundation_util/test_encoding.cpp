/*
 * Checks the base64, base64url and form-urlencoding helpers against fixed vectors, and checks that
 * the decoder and the form parser read back what the encoders wrote. The Base64 suite runs once
 * per Vector row; the other tests are loops or single cases.
 */
#include <gtest/gtest.h>

#include "util/encoding.h"
#include "util/url.h"
#include "unit/foundation_util/printable.h"

namespace tolvan::util {
namespace {

// One table row: raw bytes, their unpadded URL-safe form and their padded standard form.
struct Vector {
    std::string bytes;
    std::string base64url;
    std::string base64;
};
// Prints a row as its base64url text through printable, so empty and binary rows stay readable in
// failure output.
void PrintTo(const Vector& v, std::ostream* os) { *os << test::printable(v.base64url); }

class Base64 : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64, EncodesAndDecodesKnownVectors) {
    const auto& v = GetParam();
    EXPECT_EQ(base64url_encode(v.bytes), v.base64url);
    EXPECT_EQ(base64_encode(v.bytes), v.base64);
    // Only the URL-safe form is decoded here, because the strict decoder refuses padding.
    EXPECT_EQ(base64url_decode(v.base64url), v.bytes);
}

// The last two rows use bytes whose six-bit groups land where the alphabets differ: '-' and '_'
// against '+' and '/'. The explicit length 3 keeps the leading zero byte in the string.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64,
                         ::testing::Values(Vector{"", "", ""}, Vector{"f", "Zg", "Zg=="}, Vector{"fo", "Zm8", "Zm8="},
                                           Vector{"foo", "Zm9v", "Zm9v"}, Vector{"foob", "Zm9vYg", "Zm9vYg=="},
                                           Vector{"fooba", "Zm9vYmE", "Zm9vYmE="},
                                           Vector{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                                           Vector{"\xFB\xFF", "-_8", "+/8="},
                                           Vector{std::string("\0\xFF\xFE", 3), "AP_-", "AP/+"}));

TEST(Base64Url, DecodeRefusesAnythingButTheStrictForm) {
    // Each text fails for its own reason: padding, a length of 1 mod 4, nonzero leftover bits
    // ("Zh", "-_9", "Zm9"), standard-alphabet characters, whitespace, stray punctuation or
    // non-ASCII bytes.
    for (const char* text : {"Zg==", "Zg=", "Z", "Zm9vY", "Zh", "-_9", "Zm9", "Zm+v", "Zm/v", "Zm 9v", "Zm9v\n",
                             "Zm9v.", "Zm9\xC3\xA9"}) {
        EXPECT_FALSE(base64url_decode(text).has_value()) << text;
    }
}

TEST(Base64Url, TokenPayloadDecodes) {
    EXPECT_EQ(base64url_decode("eyJzdWIiOiJ1c2VyLTEiLCJuYW1lIjoiw6kifQ"), "{\"sub\":\"user-1\",\"name\":\"é\"}");
}

TEST(Base64Url, RoundTripsEveryLength) {
    std::string bytes;
    for (int n = 0; n < 70; ++n) {
        ASSERT_EQ(base64url_decode(base64url_encode(bytes)), bytes) << n;
        // The byte is appended after the check, so the lengths 0 to 69 are each tried, and every
        // remainder mod 3 comes up many times.
        bytes += static_cast<char>(n * 37 + 11);
    }
}

TEST(FormUrlencode, KeepsOnlyTheUnreservedBytes) {
    EXPECT_EQ(form_urlencode_component("a b&c=d/é*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
    EXPECT_EQ(form_urlencode_component(std::string("\0\x7F\xFF+%", 5)), "%00%7F%FF%2B%25");
    EXPECT_EQ(form_urlencode_component("AZaz09"), "AZaz09");
    EXPECT_EQ(form_urlencode_component(""), "");
}

TEST(FormUrlencode, JoinsPairsInOrder) {
    EXPECT_EQ(form_urlencode({{"response_type", "code"},
                              {"redirect_uri", "http://127.0.0.1:49152/callback"},
                              {"scope", "openid profile email"}}),
              "response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback&scope=openid+profile+email");
    EXPECT_EQ(form_urlencode({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}),
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    EXPECT_EQ(form_urlencode({}), "");
    EXPECT_EQ(form_urlencode({{"", ""}, {"a", ""}}), "=&a=");
}

TEST(FormUrlencode, ParserReadsBackWhatTheSerializerWrote) {
    const FormPairs pairs = {{"a b", "c&d=e"}, {"é", "+%/?#"}, {"k", ""}, {"x", "line\nbreak"}};
    EXPECT_EQ(parse_form_urlencoded(form_urlencode(pairs)), pairs);
}

}  // namespace
}  // namespace tolvan::util
