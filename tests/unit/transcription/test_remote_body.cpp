/*
 * Checks the pieces of a remote transcription request and its reply. new_multipart_boundary draws
 * a random boundary and multipart_content_type puts it into the header value. transcription_body
 * writes a multipart form with a "file" part and then a "language" part, and
 * read_transcription_reply turns a parsed JSON reply into Raw segments or into nothing.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transcribe/remote.h"

namespace tolvan::transcribe {
namespace {

using nlohmann::json;

TEST(MultipartBoundary, IsFourRandomHexNumbersJoinedByHyphens) {
    const auto a = new_multipart_boundary();
    const auto b = new_multipart_boundary();
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    // Four groups of 16 hex digits plus three hyphens come to 67 characters.
    EXPECT_EQ(a->size(), 67u);
    EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{16}(-[0-9a-f]{16}){3}"))) << *a;
    // Two calls in a row must give different boundaries.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(multipart_content_type(*a), "multipart/form-data; boundary=" + *a);
}

TEST(TranscriptionBody, HoldsTheFileThenTheLanguageByteForByte) {
    // Bytes a careless builder could mangle: NUL, CR LF, a hyphen pair.
    const std::string wav("RIFF\0\x01\r\n--\xff", 12);
    // The boundary itself holds a hyphen, so the body must not treat hyphens in it specially.
    const std::string body = transcription_body("b0-b1", wav, "de");
    const std::string expected =
        "--b0-b1\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"track.wav\"\r\n"
        "Content-Type: audio/wav\r\n"
        "\r\n" +
        wav +
        "\r\n"
        "--b0-b1\r\n"
        "Content-Disposition: form-data; name=\"language\"\r\n"
        "\r\n"
        "de\r\n"
        "--b0-b1--\r\n";
    // Each part is "--" plus the boundary and CR LF, then its headers, a blank line, the content
    // and CR LF. The closing line adds "--" after the boundary.
    EXPECT_EQ(body, expected);
}

TEST(TranscriptionBody, EmptyFileAndLanguageStillMakeBothParts) {
    const std::string body = transcription_body("x", "", "");
    // Empty content still sits between the blank line and its closing CR LF, which gives
    // "\r\n\r\n\r\n" in a row.
    EXPECT_EQ(body,
              "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"track.wav\"\r\n"
              "Content-Type: audio/wav\r\n\r\n\r\n"
              "--x\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n\r\n--x--\r\n");
}

struct ReplyCase {
    const char* name;
    const char* body;  // JSON text, or "" for JSON null (a body that was not JSON)
    std::vector<Raw> expected;
};

// Segments are read only from a "segments" array inside a "data" object. Each element is either an
// object with numeric start and end and a string text, in any member order with extra members
// ignored, or an array of exactly three. Whole numbers such as 2 count as times. A single bad
// element empties the whole result instead of being skipped.
TEST(TranscriptionReply, ReadsSegmentsOnlyFromTheExpectedShape) {
    const ReplyCase cases[] = {
        {"objects", R"({"data":{"segments":[{"start":0.5,"end":1.25,"text":" Hi"},{"start":2,"end":3,"text":"x"}]}})",
         {{0.5, 1.25, " Hi"}, {2.0, 3.0, "x"}}},
        {"arrays and objects mixed", R"({"data":{"segments":[[1,2," a"],{"text":"b","end":4.5,"start":3}]}})",
         {{1.0, 2.0, " a"}, {3.0, 4.5, "b"}}},
        {"further members ignored",
         R"({"ok":true,"data":{"language":"en","segments":[{"start":1,"end":2,"text":"t","speaker":"me","words":[]}]}})",
         {{1.0, 2.0, "t"}}},
        {"text kept untrimmed and unescaped", R"({"data":{"segments":[{"start":0,"end":1,"text":"  \u00e9\n "}]}})",
         {{0.0, 1.0, "  \xc3\xa9\n "}}},
        {"no segments", R"({"data":{"segments":[]}})", {}},
        {"segments at the top level", R"({"segments":[{"start":0,"end":1,"text":"x"}]})", {}},
        {"one element without text", R"({"data":{"segments":[{"start":0,"end":1,"text":"x"},{"start":1,"end":2}]}})",
         {}},
        {"text not a string", R"({"data":{"segments":[{"start":0,"end":1,"text":5}]}})", {}},
        {"time as a string", R"({"data":{"segments":[{"start":"0","end":1,"text":"x"}]}})", {}},
        {"time null", R"({"data":{"segments":[{"start":null,"end":1,"text":"x"}]}})", {}},
        {"array of two", R"({"data":{"segments":[[0,1]]}})", {}},
        {"array of four", R"({"data":{"segments":[[0,1,"x","y"]]}})", {}},
        {"element a number", R"({"data":{"segments":[1]}})", {}},
        {"segments an object", R"({"data":{"segments":{"start":0,"end":1,"text":"x"}}})", {}},
        {"data an array", R"({"data":[]})", {}},
        {"data null", R"({"data":null})", {}},
        {"reply an array", R"([{"start":0,"end":1,"text":"x"}])", {}},
        {"reply a text", R"("segments")", {}},
        {"not JSON", "", {}},
    };
    for (const auto& c : cases) {
        // json::parse throws on an empty text, so an empty body is turned into JSON null here.
        const json reply = c.body[0] == '\0' ? json(nullptr) : json::parse(c.body);
        EXPECT_EQ(read_transcription_reply(reply), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tolvan::transcribe
