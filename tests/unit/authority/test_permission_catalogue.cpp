/*
 * Checks the built-in permission catalogue: the manifests and their entry counts, how allow and
 * deny entries pair up, how default sets name their members, and how resolve turns references into
 * allowed commands, denied commands and global scopes. Every test reads one shared catalogue,
 * built on first use by catalogue(). Resolved commands take the form plugin:<manifest>|<command>.
 * The resolved helper marks the current test failed on an error result and returns an empty list,
 * so the assertion that called it still runs and shows a readable difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/shell/permission_catalogue.h"

namespace tolvan::platform::shell {
namespace {

// Function-local static: PermissionCatalogue::create runs once, on the first call, and every later
// call returns a reference to that same instance.
const PermissionCatalogue& catalogue() {
    static const PermissionCatalogue c = PermissionCatalogue::create();
    return c;
}

std::vector<std::string> resolved(const std::vector<std::string>& refs) {
    auto r = catalogue().resolve(refs);
    // The ternary calls error() only when the result failed; a passing result streams an empty
    // string.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full_text());
    // On failure this returns an empty list instead of dereferencing the result, so the caller's
    // comparison fails with a visible diff rather than crashing.
    return r.ok() ? r->allowed : std::vector<std::string>{};
}

TEST(PermissionCatalogue, HoldsFourteenManifestsWithTheirEntryCounts) {
    const std::map<std::string, size_t> expected = {
        {"core", 0},           {"core:app", 32},    {"core:event", 8},   {"core:image", 10},
        {"core:menu", 44},     {"core:path", 16},   {"core:resources", 2}, {"core:tray", 24},
        {"core:webview", 36},  {"core:window", 158}, {"notification", 34}, {"opener", 7},
        {"process", 4},        {"updater", 8},
    };
    std::map<std::string, size_t> actual;
    size_t total = 0;
    // Besides the counts, each manifest must have a default set called "default" with an empty
    // description, no other permission sets and no global scope schema.
    for (const auto& [key, m] : catalogue().manifests()) {
        actual[key] = m.permissions.size();
        total += m.permissions.size();
        ASSERT_TRUE(m.default_set.has_value()) << key;
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        EXPECT_TRUE(m.permission_sets.empty()) << key;
        EXPECT_FALSE(m.global_scope_schema.has_value()) << key;
    }
    EXPECT_EQ(actual, expected);
    // The expected counts add up as 0+32+8+10+44+16+2+24+36+158+34+7+4+8 = 383.
    EXPECT_EQ(total, 383u);
}

TEST(PermissionCatalogue, EveryAllowEntryHasItsDenyTwinExceptTheScopedOne) {
    std::vector<std::string> untwinned;
    for (const auto& [key, m] : catalogue().manifests()) {
        for (const auto& [id, e] : m.permissions) {
            EXPECT_EQ(id, e.identifier);
            EXPECT_FALSE(e.description.has_value());
            EXPECT_FALSE(e.deny_scope.has_value());
            // rfind from position 0 can only match at index 0, so these act as starts-with tests.
            bool allow = id.rfind("allow-", 0) == 0;
            bool deny = id.rfind("deny-", 0) == 0;
            ASSERT_TRUE(allow || deny) << key << " " << id;
            if (deny) {
                ASSERT_EQ(e.deny_commands.size(), 1u);
                EXPECT_TRUE(e.allow_commands.empty());
                // substr(5) drops "deny-", so deny-close looks up allow-close; the twin must allow
                // exactly the command this entry denies.
                auto twin = m.permissions.find("allow-" + id.substr(5));
                ASSERT_NE(twin, m.permissions.end()) << key << " " << id;
                EXPECT_EQ(twin->second.allow_commands, e.deny_commands);
                continue;
            }
            // substr(6) drops "allow-"; allow entries with no deny twin are collected and must
            // come to exactly the one scoped opener entry.
            if (!m.permissions.count("deny-" + id.substr(6))) untwinned.push_back(key + " " + id);
            // A scoped entry grants a scope rather than a command, so its command list must be
            // empty.
            if (e.allow_scope) {
                EXPECT_TRUE(e.allow_commands.empty());
            } else {
                ASSERT_EQ(e.allow_commands.size(), 1u) << id;
                std::string dashed = e.allow_commands[0];
                // The command with underscores turned into dashes must give the id, e.g. open_path
                // gives allow-open-path.
                std::replace(dashed.begin(), dashed.end(), '_', '-');
                EXPECT_EQ(id, "allow-" + dashed);
            }
        }
    }
    EXPECT_EQ(untwinned, std::vector<std::string>{"opener allow-default-urls"});
}

TEST(PermissionCatalogue, OnlyTheDefaultSetOfCoreUsesQualifiedMembers) {
    for (const auto& [key, m] : catalogue().manifests()) {
        for (const auto& member : m.default_set->members) {
            // Every member of core's default set contains a colon and no member of any other
            // manifest's default set does.
            bool qualified = member.find(':') != std::string::npos;
            EXPECT_EQ(qualified, key == "core") << key << " " << member;
            if (!qualified) {
                // A bare member must be an allow entry that exists in the same manifest.
                EXPECT_EQ(member.rfind("allow-", 0), 0u) << key << " " << member;
                EXPECT_TRUE(m.permissions.count(member)) << key << " " << member;
            }
        }
    }
}

TEST(PermissionCatalogue, TheOpenerKeepsOpenPathOutOfItsDefaultSet) {
    const auto& opener = catalogue().manifests().at("opener");
    EXPECT_EQ(opener.permissions.at("allow-open-path").allow_commands, std::vector<std::string>{"open_path"});
    // allow-open-path exists in the manifest, but resolving the opener's default set leaves
    // open_path out.
    EXPECT_EQ(resolved({"opener:default"}),
              (std::vector<std::string>{"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
}

TEST(PermissionCatalogue, TheDefaultUrlsEntryGivesOnlyTheOpenersGlobalScope) {
    // This entry carries only a scope, so resolving it yields no commands, only one global scope
    // keyed by the manifest name.
    auto r = catalogue().resolve({"opener:allow-default-urls"});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->allowed.empty());
    EXPECT_TRUE(r->denied.empty());
    ASSERT_EQ(r->global_scopes.size(), 1u);
    const auto& lists = r->global_scopes.at("opener");
    EXPECT_TRUE(lists.deny.empty());
    ASSERT_EQ(lists.allow.size(), 4u);
    const char* urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
    // Each allow item is a ScopeValue mapping "url" to a pattern, compared in the listed order.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lists.allow[i], (ScopeValue{{"url", urls[i]}})) << i;
}

TEST(PermissionCatalogue, RestartAloneLeavesExitOut) {
    EXPECT_EQ(resolved({"process:default"}),
              (std::vector<std::string>{"plugin:process|exit", "plugin:process|restart"}));
    // The default set grants both exit and restart; the single allow-restart entry grants restart
    // alone.
    EXPECT_EQ(resolved({"process:allow-restart"}), std::vector<std::string>{"plugin:process|restart"});
}

TEST(PermissionCatalogue, BareMembersResolveInTheirOwnManifest) {
    auto tray = resolved({"core:tray:default"});
    auto menu = resolved({"core:menu:default"});
    // set_icon is a bare member name in several manifests; each default set resolves it inside its
    // own manifest.
    auto window = resolved({"core:window:default"});
    auto has = [](const std::vector<std::string>& v, const std::string& k) {
        return std::find(v.begin(), v.end(), k) != v.end();
    };
    EXPECT_TRUE(has(tray, "plugin:tray|set_icon"));
    EXPECT_FALSE(has(tray, "plugin:menu|set_icon"));
    EXPECT_TRUE(has(menu, "plugin:menu|set_icon"));
    EXPECT_FALSE(has(window, "plugin:window|set_icon"));
    // core:default reaches 92 commands through its qualified members.
    EXPECT_EQ(resolved({"core:default"}).size(), 92u);
}

TEST(PermissionCatalogue, DenyEntriesResolveToDeniedCommands) {
    auto r = catalogue().resolve({"core:window:deny-close"});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->allowed.empty());
    // A deny entry fills denied and leaves allowed empty.
    EXPECT_EQ(r->denied, std::vector<std::string>{"plugin:window|close"});
}

TEST(PermissionCatalogue, UnknownReferencesFail) {
    // An unknown manifest, an unknown entry in a known manifest, and a reference with no colon
    // each give an error result.
    for (const char* ref : {"nothing:default", "core:window:allow-fly", "no-colon"}) {
        auto r = catalogue().resolve({ref});
        EXPECT_FALSE(r.ok()) << ref;
    }
}

}  // namespace
}  // namespace tolvan::platform::shell
