// What the bridge makes of the text a page posts, its secret, and how it writes
// replies and events for the page.
#include <gtest/gtest.h>

#include <set>

#include "platform/shell/bridge_script.h"

namespace tolvan::platform::shell {
namespace {

using nlohmann::json;
using util::json::Record;

// Builds depth opening brackets followed by as many closing ones. For example, nested(3) gives
// "[[[]]]", an array nested three levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeMessage, ReadsTheCallAndItsSecret) {
    struct Case {
        std::string text;
        bool ok;
        std::string cmd;
        json args;
        std::optional<std::string> secret;
        std::map<std::string, std::string> unreadable;
    };
    // The message and its arguments are two levels: 512 in all, and one more.
    const std::string deep_ok = nested(util::json::kMaxDepth - 2);
    const std::string deep_bad = nested(util::json::kMaxDepth - 1);
    // Duplicate keys inside args keep the last value. Each top-level argument that holds a
    // duplicate is recorded in unreadable_args under that argument's name, with the first
    // duplicate field found. A duplicate key in the message itself, such as two secrets, rejects
    // the whole message. A non-string secret reads as absent and null args read as an empty
    // object. Array args, a missing or non-string cmd, or any key nested past the limit (even an
    // unused one) reject the message.
    const std::vector<Case> cases = {
        {R"({"cmd":"levels","args":{"a":1},"secret":"s1"})", true, "levels", {{"a", 1}}, "s1", {}},
        {R"({"cmd":"levels"})", true, "levels", json::object(), std::nullopt, {}},
        {R"({"cmd":"levels","args":null,"secret":5})", true, "levels", json::object(), std::nullopt, {}},
        {R"({"cmd":"x","args":{"k":{"a":1,"a":2},"j":[{"b":1,"b":2,"c":1,"c":2}]}})", true, "x",
         {{"k", {{"a", 2}}}, {"j", {{{"b", 2}, {"c", 2}}}}}, std::nullopt,
         {{"k", "duplicate field `a`"}, {"j", "duplicate field `b`"}}},
        {R"({"cmd":"x","args":{"k":1,"k":2}})", true, "x", {{"k", 2}}, std::nullopt, {{"k", "duplicate field `k`"}}},
        {R"({"cmd":"x","args":{"k":)" + deep_ok + "}}", true, "x", {{"k", json::parse(deep_ok)}}, std::nullopt, {}},
        // Only the level past the limit is left out (as null); the argument cannot be read.
        {R"({"cmd":"x","args":{"k":)" + deep_bad + R"(,"m":1}})", true, "x",
         {{"k", json::parse(std::string(util::json::kMaxDepth - 2, '[') + "null" +
                            std::string(util::json::kMaxDepth - 2, ']'))},
          {"m", 1}},
         std::nullopt, {{"k", "nested deeper than 512 levels"}}},
        {"not json", false, "", {}, std::nullopt, {}},
        {R"(["levels"])", false, "", {}, std::nullopt, {}},
        {R"({"cmd":1})", false, "", {}, std::nullopt, {}},
        {R"({"args":{}})", false, "", {}, std::nullopt, {}},
        {R"({"cmd":"x","args":[1]})", false, "", {}, std::nullopt, {}},
        {R"({"cmd":"x","secret":"a","secret":"b"})", false, "", {}, std::nullopt, {}},
        {R"({"cmd":"x","junk":)" + nested(util::json::kMaxDepth) + "}", false, "", {}, std::nullopt, {}},
    };
    // Every rejected message gives the same text whatever the cause, so the loop only checks that
    // text and moves on.
    for (const auto& c : cases) {
        auto read = read_bridge_message(c.text);
        ASSERT_EQ(read.ok(), c.ok) << c.text.substr(0, 80);
        if (!read) {
            EXPECT_EQ(read.error().full_text(), "invalid command message");
            continue;
        }
        EXPECT_EQ(read->call.cmd, c.cmd);
        EXPECT_EQ(read->call.args, c.args) << c.text.substr(0, 80);
        EXPECT_EQ(read->secret, c.secret) << c.text.substr(0, 80);
        EXPECT_EQ(read->call.unreadable_args, c.unreadable) << c.text.substr(0, 80);
    }
}

// Each secret is 64 lowercase hex characters, and two calls give different ones. is_bridge_secret
// needs the whole string to match: a prefix, an extra character or an absent candidate fail. An
// empty expected secret matches nothing, not even an empty candidate.
TEST(BridgeSecret, OnlyTheLoadsOwnSecretMatches) {
    auto a = new_bridge_secret();
    auto b = new_bridge_secret();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(is_bridge_secret(*a, *a));
    EXPECT_FALSE(is_bridge_secret(*a, *b));
    EXPECT_FALSE(is_bridge_secret(*a, std::nullopt));
    EXPECT_FALSE(is_bridge_secret(*a, a->substr(0, 63)));
    EXPECT_FALSE(is_bridge_secret(*a, *a + "0"));
    EXPECT_FALSE(is_bridge_secret("", std::string()));  // no secret made: nothing is local
}

// The secret lives as a local variable inside the script, not as a property of the page's global
// bridge object. A secret containing a quote and script text is written as an empty literal rather
// than escaped, so none of its text reaches the script.
TEST(BridgeScript, CarriesTheSecretInsideItsClosureOnly) {
    const std::string script = bridge_script("abc123");
    EXPECT_NE(script.find("var secret = \"abc123\";"), std::string::npos);
    EXPECT_EQ(script.find("__TOLVAN__.secret"), std::string::npos);
    // Text that could end the literal early is never written into the script.
    const std::string hostile = bridge_script("x\";alert(1);\"");
    EXPECT_EQ(hostile.find("alert"), std::string::npos);
    EXPECT_NE(hostile.find("var secret = \"\";"), std::string::npos);
}

TEST(BridgeReply, WritesValuesInTheirOrder) {
    auto record = util::json::parse_record(R"({"z":1,"a":{"y":[],"b":"t\u00e9"}})");
    ASSERT_TRUE(record);
    EXPECT_EQ(reply_text(true, *record), "{\"ok\":{\"z\":1,\"a\":{\"y\":[],\"b\":\"t\xC3\xA9\"}}}");
    EXPECT_EQ(reply_text(true, Record(json{{"z", 1}, {"a", 2}})), R"({"ok":{"a":2,"z":1}})");
    EXPECT_EQ(reply_text(false, Record("Meeting \"x\" not found.\n")), R"({"err":"Meeting \"x\" not found.\n"})");
    EXPECT_EQ(reply_text(true, Record(nullptr)), R"({"ok":null})");
    EXPECT_EQ(emit_script("meeting-due", *record),
              "window.__TOLVAN__ && window.__TOLVAN__.__emit(\"meeting-due\", {\"z\":1,\"a\":{\"y\":[],\"b\":\"t\xC3\xA9\"}});");
}

}  // namespace
}  // namespace tolvan::platform::shell
