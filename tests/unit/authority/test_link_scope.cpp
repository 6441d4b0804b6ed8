/*
 * Tests check_link, which decides whether a link may be opened, both through the authority's
 * global "opener" scope and with scopes built from hand-made entries. The parameterised cases take
 * grants from check_call for open_url in "main" and pass them along with each URL. The entry tests
 * show that deny entries override allow entries, that a request naming a program needs an entry
 * naming it, and that the global scope is converted once and then kept.
 */
#include <gtest/gtest.h>

#include "platform/shell/link_scope.h"

namespace tolvan::platform::shell {
namespace {

struct LinkCase {
    const char* url;
    bool opens;
};

class LinkScope : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkScope, OpensOnlyTheFourKindsOfLink) {
    // Made once and shared by every parameter case.
    static const auto authority = CommandAuthority::create();
    const auto& c = GetParam();
    auto grants = authority->check_call("plugin:opener|open_url", "main", "main", CallerOrigin::own_page());
    ASSERT_TRUE(grants.ok());
    auto r = check_link(*authority, *grants, c.url);
    EXPECT_EQ(r.ok(), c.opens) << c.url;
    if (!r.ok()) {
        EXPECT_EQ(r.error().message(), std::string("Not allowed to open url ") + c.url);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkScope,
    ::testing::Values(LinkCase{"https://corvath.example/meetings/42", true},
                      LinkCase{"http://example.com/", true},
                      LinkCase{"mailto:someone@example.com?subject=Hi", true},
                      LinkCase{"tel:+46701234567", true},
                      LinkCase{"https://", true},
                      LinkCase{"HTTPS://example.com/", false},
                      LinkCase{"Mailto:someone@example.com", false},
                      LinkCase{"file:///etc/passwd", false},
                      LinkCase{"javascript:alert(1)", false},
                      LinkCase{"data:text/html,<p>x</p>", false},
                      LinkCase{"ftp://example.com/", false},
                      LinkCase{"smb://server/share", false},
                      LinkCase{"zoommtg://zoom.us/join?confno=1", false},
                      LinkCase{"msteams:/l/meetup-join/x", false},
                      LinkCase{"tolvan://localhost/index.html", false},
                      LinkCase{" https://example.com/", false},
                      LinkCase{"https:example.com", false},
                      LinkCase{"", false}));

TEST(LinkScopeEntries, AProgramIsAdmittedOnlyByAnEntryThatNamesIt) {
    auto plain = LinkScopeEntry::from_scope_value({{"url", "https://*"}});
    auto firefox = LinkScopeEntry::from_scope_value({{"url", "https://*"}, {"app", "firefox"}});
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(firefox.ok());
    ScopeEntries<LinkScopeEntry> scope{{*plain}, {}};
    // The entry without a program does not admit a request that names one, and the error then ends
    // with " with" and the program's name.
    auto r = check_link(scope, "https://example.com", std::string("firefox"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Not allowed to open url https://example.com with firefox");
    scope.allow.push_back(*firefox);
    EXPECT_TRUE(check_link(scope, "https://example.com", std::string("firefox")).ok());
}

TEST(LinkScopeEntries, DenyWinsOverAllow) {
    ScopeEntries<LinkScopeEntry> scope{{*LinkScopeEntry::from_scope_value({{"url", "https://*"}})},
                                       {*LinkScopeEntry::from_scope_value({{"url", "https://bad.example/*"}})}};
    EXPECT_TRUE(check_link(scope, "https://good.example/x").ok());
    // An https link under bad.example matches both lists and is refused.
    EXPECT_FALSE(check_link(scope, "https://bad.example/x").ok());
}

TEST(LinkScopeEntries, ValuesWithoutAUrlTextAreRejected) {
    EXPECT_FALSE(LinkScopeEntry::from_scope_value({{"path", "/tmp/*"}}).ok());
    // Each value fails a different way: no "url" key, a number where text is needed, and an array
    // where an object is needed.
    EXPECT_FALSE(LinkScopeEntry::from_scope_value({{"url", 3}}).ok());
    EXPECT_FALSE(LinkScopeEntry::from_scope_value(ScopeValue::array()).ok());
}

TEST(LinkScopeEntries, TheGlobalScopeIsTurnedOnceAndKept) {
    auto authority = CommandAuthority::create();
    auto a = authority->global_scope_for<LinkScopeEntry>("opener");
    auto b = authority->global_scope_for<LinkScopeEntry>("opener");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    // Equal pointers show the second call returns the kept conversion rather than making a new
    // one.
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ((*a)->allow.size(), 4u);
    // A namespace with no global scope yields an empty scope rather than an error.
    auto none = authority->global_scope_for<LinkScopeEntry>("updater");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE((*none)->allow.empty());
    EXPECT_TRUE((*none)->deny.empty());
}

}  // namespace
}  // namespace tolvan::platform::shell
