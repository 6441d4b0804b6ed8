/*
 * Checks the command authority built from the shell data: its table of allowed commands equals the
 * first capability resolved against the catalogue, every grant has the same narrow form, each
 * plugin namespace has a fixed count, and calls pass or fail by command, window and caller origin.
 * authorize_call is checked for which calls yield grants, and the last tests exercise GlobPattern
 * on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/shell/authority.h"
#include "platform/shell/authority_data.h"

namespace tolvan::platform::shell {
namespace {

std::shared_ptr<CommandAuthority> authority() {
    // The static makes every test here share one authority, created on the first call; the tests
    // only query it.
    static const auto a = CommandAuthority::create();
    return a;
}

TEST(CommandAuthority, TheTableIsTheCapabilityResolvedAgainstTheCatalogue) {
    const auto& cap = data::capabilities()[0];
    std::vector<std::string> refs(cap.permissions.begin(), cap.permissions.end());
    auto r = authority()->catalogue().resolve(refs);
    ASSERT_TRUE(r.ok()) << r.error().full_text();

    // Comparing the list's size with its set's size catches a command reached through two
    // permissions, which comparing sets alone would hide.
    std::vector<std::string> resolved = r->allowed;
    std::set<std::string> unique(resolved.begin(), resolved.end());
    EXPECT_EQ(unique.size(), resolved.size()) << "a command is reached twice";

    std::vector<std::string> table;
    for (const auto& [key, grants] : authority()->allowed()) table.push_back(key);
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()), unique);
    // 116 is also the sum of the counts in PerNamespaceCounts, so the two tests change together.
    EXPECT_EQ(table.size(), 116u);

    std::vector<std::string> denied;
    for (const auto& [key, grants] : authority()->denied()) denied.push_back(key);
    // Denied entries are compared as ordered lists, while allowed ones are compared as sets.
    EXPECT_EQ(denied, r->denied);
    EXPECT_EQ(authority()->global_scopes(), r->global_scopes);
}

TEST(CommandAuthority, EveryGrantIsMainLocalAndUnscoped) {
    for (const auto& [key, grants] : authority()->allowed()) {
        ASSERT_EQ(grants.size(), 1u) << key;
        const auto& g = grants[0];
        EXPECT_FALSE(g.scope_id.has_value()) << key;
        ASSERT_EQ(g.windows.size(), 1u);
        EXPECT_EQ(g.windows[0].text(), "main");
        EXPECT_TRUE(g.webviews.empty());
        EXPECT_TRUE(g.context.local);
    }
    EXPECT_TRUE(authority()->denied().empty());
    EXPECT_TRUE(authority()->command_scopes().empty());
    // Own-command checking is off and the table holds only plugin commands, yet get_state and
    // no_such_command pass below for the application's page: own commands are decided by origin
    // instead.
    EXPECT_FALSE(authority()->check_own_commands());
    ASSERT_EQ(authority()->global_scopes().size(), 1u);
    const auto& opener = authority()->global_scopes().at("opener");
    EXPECT_EQ(opener.allow.size(), 4u);
    EXPECT_TRUE(opener.deny.empty());
}

TEST(CommandAuthority, PerNamespaceCounts) {
    std::map<std::string, int> counts;
    for (const auto& [key, grants] : authority()->allowed()) {
        // rfind from position 0 only tests the prefix, so every key must start with "plugin:".
        ASSERT_EQ(key.rfind("plugin:", 0), 0u);
        // Takes the text between "plugin:" and the first '|': in "plugin:window|inner_size" the
        // '|' is at 13, so substr(7, 6) gives "window".
        counts[key.substr(7, key.find('|') - 7)]++;
    }
    const std::map<std::string, int> expected = {
        {"app", 8},  {"event", 4}, {"image", 5},     {"menu", 22},  {"notification", 17}, {"opener", 2}, {"path", 8},
        {"process", 1}, {"resources", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4},  {"window", 28},
    };
    EXPECT_EQ(counts, expected);
}

struct CallCase {
    const char* cmd;
    const char* window;
    bool own_page;
    bool passes;
};

class CallCheck : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallCheck, DecidesAndNamesTheWholeCommand) {
    const auto& c = GetParam();
    CallerOrigin origin = c.own_page ? CallerOrigin::own_page() : CallerOrigin::remote("https://meet.corvath.example/r/abc");
    // The window label is passed twice, as both the second and third arguments.
    auto r = authority()->check_call(c.cmd, c.window, c.window, origin);
    EXPECT_EQ(r.ok(), c.passes);
    if (!r.ok()) {
        // The error must quote the command text exactly as given, malformed ones such as
        // "plugin:window|inner_size|x" included.
        EXPECT_EQ(r.error().message(), std::string("Command ") + c.cmd + " not allowed by ACL");
    }
}

// Window labels match exactly and case-sensitively, so "Main" and "main2" fail like any other
// window; commands match exactly too, so an extra "|x", a missing command part or a capitalised
// namespace is refused.
INSTANTIATE_TEST_SUITE_P(
    Calls, CallCheck,
    ::testing::Values(
        // The page of "main": the five commands it uses, other allowed ones, its own commands.
        CallCase{"plugin:event|listen", "main", true, true},
        CallCase{"plugin:opener|open_url", "main", true, true},
        CallCase{"plugin:updater|check", "main", true, true},
        CallCase{"plugin:updater|download_and_install", "main", true, true},
        CallCase{"plugin:process|restart", "main", true, true},
        CallCase{"plugin:window|inner_size", "main", true, true},
        CallCase{"plugin:updater|download", "main", true, true},
        CallCase{"plugin:updater|install", "main", true, true},
        CallCase{"plugin:notification|notify", "main", true, true},
        CallCase{"get_state", "main", true, true},
        CallCase{"start_recording", "main", true, true},
        CallCase{"no_such_command", "main", true, true},  // fails later as not found
        // ... and what it may not call.
        CallCase{"plugin:window|close", "main", true, false},
        CallCase{"plugin:window|set_size", "main", true, false},
        CallCase{"plugin:window|set_icon", "main", true, false},
        CallCase{"plugin:process|exit", "main", true, false},
        CallCase{"plugin:opener|open_path", "main", true, false},
        CallCase{"plugin:app|exit", "main", true, false},
        CallCase{"plugin:webview|create_webview", "main", true, false},
        CallCase{"plugin:window", "main", true, false},
        CallCase{"plugin:window|inner_size|x", "main", true, false},
        CallCase{"plugin:nothing|at_all", "main", true, false},
        CallCase{"plugin:Window|inner_size", "main", true, false},
        // Another window: no shell command, whatever it is.
        CallCase{"plugin:opener|open_url", "meet-abc123", true, false},
        CallCase{"plugin:event|listen", "meet-abc123", true, false},
        CallCase{"plugin:window|inner_size", "meet-abc123", true, false},
        CallCase{"plugin:opener|open_url", "Main", true, false},
        CallCase{"plugin:opener|open_url", "main2", true, false},
        CallCase{"plugin:opener|open_url", "meet-abc123", false, false},
        // Own commands are checked by origin, not by window: the application's
        // page would pass anywhere (only "main" has the bridge), a room page never.
        CallCase{"get_state", "meet-abc123", true, true},
        CallCase{"get_state", "meet-abc123", false, false},
        CallCase{"join_corvath_meet", "meet-abc123", false, false},
        // A remote page, even in the window "main": nothing at all.
        CallCase{"get_state", "main", false, false},
        CallCase{"sign_out", "main", false, false},
        CallCase{"plugin:event|listen", "main", false, false},
        CallCase{"plugin:opener|open_url", "main", false, false}));

TEST(CommandAuthority, AuthorizeCallGivesCopiesOfTheRetainedGrants) {
    // A table command yields its grants; get_state passes check_call but gets no value here, since
    // no grant exists for it.
    auto g = authority()->authorize_call("plugin:window|title", "main", "main", CallerOrigin::own_page());
    ASSERT_TRUE(g.has_value());
    ASSERT_EQ(g->size(), 1u);
    EXPECT_EQ((*g)[0].windows[0].text(), "main");
    EXPECT_FALSE(authority()->authorize_call("get_state", "main", "main", CallerOrigin::own_page()).has_value());
}

TEST(GlobPattern, MatchesWholeTextsCaseSensitively) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // Stars may match nothing ("meet-*" matches "meet-", "*" matches ""), '?' takes exactly one
    // character, brackets take a set, a range or a '!' negation, and a backslash makes the next
    // character literal.
    const Case cases[] = {
        {"main", "main", true},          {"main", "main2", false},        {"main", "Main", false},
        {"main", "xmain", false},        {"meet-*", "meet-abc", true},    {"meet-*", "meet-", true},
        {"https://*", "https://a/b/c", true}, {"https://*", "https:/", false}, {"*://*", "a://b", true},
        {"a*b*c", "aXbYbZc", true},     {"a*b*c", "aXbYbZ", false},      {"m?in", "main", true},
        {"m?in", "min", false},          {"[mn]ain", "nain", true},       {"[!m]ain", "main", false},
        {"[a-c]x", "bx", true},          {"[a-c]x", "dx", false},         {"a\\*", "a*", true},
        {"a\\*", "ab", false},           {"", "", true},                  {"", "a", false},
        {"*", "", true},
    };
    for (const auto& c : cases) {
        auto p = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(p.ok()) << c.pattern;
        EXPECT_EQ(p->matches(c.text), c.match) << c.pattern << " ~ " << c.text;
    }
    // An unclosed bracket and a trailing backslash are compile errors, not literal text.
    EXPECT_FALSE(GlobPattern::compile("[ab").ok());
    EXPECT_FALSE(GlobPattern::compile("ab\\").ok());
}

TEST(GlobPattern, ManyStarsStayFast) {
    auto p = GlobPattern::compile("*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(p.ok());
    // With eight stars and no 'b' in 5000 characters, a matcher that tried every split would take
    // far too long; the test only finishes promptly if matching stays fast.
    EXPECT_FALSE(p->matches(std::string(5000, 'a')));
}

}  // namespace
}  // namespace tolvan::platform::shell
