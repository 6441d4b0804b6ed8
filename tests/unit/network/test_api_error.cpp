/*
 * Checks the three ApiError variants built by http, privacy_guard and status: the user-facing text
 * from api_error_to_string, which variant exposes the underlying transport error through source(),
 * and the variant-naming debug_string form.
 */
#include "netlog/api_error.h"

#include <gtest/gtest.h>

namespace tolvan::netlog {
namespace {

TEST(ApiError, DisplayTexts) {
    EXPECT_EQ(api_error_to_string(ApiError::http(Error("Couldn't connect to server"))), "Couldn't connect to server");
    EXPECT_EQ(api_error_to_string(ApiError::privacy_guard("https://meet.example/api/transcribe?x=1")),
              "private mode: audio may not leave this computer (https://meet.example/api/transcribe?x=1)");
    // The status text is the code, a colon and the body exactly as given, so a body that is itself
    // quoted JSON keeps its quotes.
    EXPECT_EQ(api_error_to_string(ApiError::status(404, "\"not found\"")), "404: \"not found\"");
    EXPECT_EQ(api_error_to_string(ApiError::status(500, "null")), "500: null");
    // A WAV file that cannot be read is reported as status 0.
    EXPECT_EQ(api_error_to_string(ApiError::status(0, "No such file or directory")), "0: No such file or directory");
}

TEST(ApiError, SourceIsTheTransportErrorOnly) {
    const Error transport = Error("Operation timed out");
    ASSERT_TRUE(ApiError::http(transport).source().has_value());
    EXPECT_EQ(*ApiError::http(transport).source(), transport);
    EXPECT_FALSE(ApiError::privacy_guard("u").source().has_value());
    EXPECT_FALSE(ApiError::status(400, "null").source().has_value());
}

TEST(ApiError, DebugFormNamesTheVariant) {
    EXPECT_EQ(ApiError::privacy_guard("https://h/p").debug_string(), "PrivacyGuard(\"https://h/p\")");
    // In the debug form the body is printed as a quoted string, so each inner quote gains a
    // backslash, which the C++ literal escapes once more.
    EXPECT_EQ(ApiError::status(404, "\"x\"").debug_string(), "Status { status: 404, body: \"\\\"x\\\"\" }");
    EXPECT_EQ(ApiError::http(Error("boom")).debug_string(), "Http(\"boom\")");
}

}  // namespace
}  // namespace tolvan::netlog
