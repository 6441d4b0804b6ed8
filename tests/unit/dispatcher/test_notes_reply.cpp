// The notes request's address and the notes read from a reply.
#include <gtest/gtest.h>

#include "fixtures/services/meetings_notes.h"
#include "meeting/notes.h"

namespace {

using nlohmann::json;
using tolvan::meeting::notes_from_reply;
using tolvan::meeting::notes_url;

// The expectations pin form-urlencoding. A space becomes "+". The characters "/", "?", "#", "&",
// "=", "%", "+" and "~" are percent-escaped, while "*", "-", "." and "_" stay as they are. So
// "../x" stays inside the one segment after meetings/.
TEST(NotesUrl, TheRemoteIdIsFormUrlencodedIntoOneSegment) {
    EXPECT_EQ(notes_url("https://meet.example", "m-123"), "https://meet.example/api/meetings/m-123");
    EXPECT_EQ(notes_url("https://meet.example", "ab c/1"), "https://meet.example/api/meetings/ab+c%2F1");
    EXPECT_EQ(notes_url("https://meet.example", "*-._~?#&=%+"),
              "https://meet.example/api/meetings/*-._%7E%3F%23%26%3D%25%2B");
    EXPECT_EQ(notes_url("https://meet.example", "../x"), "https://meet.example/api/meetings/..%2Fx");
    // An empty id still gives the trailing slash, followed by an empty segment.
    EXPECT_EQ(notes_url("https://meet.example", ""), "https://meet.example/api/meetings/");
    EXPECT_EQ(notes_url("https://meet.example", "\xc3\xa4"), "https://meet.example/api/meetings/%C3%A4");
    // The fake service reads the id back the same way.
    EXPECT_EQ(tolvan::test::FakeMeetingNotes::decode_remote_id("ab+c%2F1"), "ab c/1");
}

TEST(NotesFromReply, LiftsStatusSummaryAndTheSummarysActionItems) {
    json summary = {{"overview", "We agreed."},
                    {"decisions", {"Ship it"}},
                    {"actionItems", {{{"text", "Write notes"}, {"owner", "Ada"}}, {{"text", "Book room"}}}}};
    // Members of data other than status and summary, such as "extra", are left out of the result.
    json notes = notes_from_reply({{"data", {{"status", "ready"}, {"summary", summary}, {"extra", 1}}}});
    // actionItems is copied out of the summary, so the same items appear both inside it and at the
    // top level.
    EXPECT_EQ(notes, json({{"status", "ready"}, {"summary", summary}, {"actionItems", summary["actionItems"]}}));
}

TEST(NotesFromReply, WhatIsMissingOrOfAnotherKindGivesNullsAndNoItems) {
    const json empty = {{"status", nullptr}, {"summary", nullptr}, {"actionItems", json::array()}};
    // None of these has an object under "data", so every field falls back: status and summary to
    // null, and actionItems to an empty array.
    EXPECT_EQ(notes_from_reply(nullptr), empty);  // a body that was not JSON
    EXPECT_EQ(notes_from_reply(json::array({1})), empty);
    EXPECT_EQ(notes_from_reply({{"status", "ready"}}), empty);
    EXPECT_EQ(notes_from_reply({{"data", "ready"}}), empty);
    EXPECT_EQ(notes_from_reply({{"data", nullptr}}), empty);

    // Items directly under data are not the summary's.
    json notes = notes_from_reply({{"data", {{"status", 3}, {"summary", "text"}, {"actionItems", {1, 2}}}}});
    // status and summary pass through whatever kind they hold. A summary that is a string has no
    // items to lift.
    EXPECT_EQ(notes, json({{"status", 3}, {"summary", "text"}, {"actionItems", json::array()}}));
    notes = notes_from_reply({{"data", {{"summary", {{"actionItems", {{"a", 1}}}}}}}});
    // Here the summary's actionItems is an object rather than an array, so nothing is lifted. The
    // summary itself is kept unchanged.
    EXPECT_EQ(notes["actionItems"], json::array());
    EXPECT_TRUE(notes["status"].is_null());
    EXPECT_EQ(notes["summary"], json({{"actionItems", {{"a", 1}}}}));
}

}  // namespace
