// Where pages come from: origins, local and remote calls, navigation, links
// the opener may open, and who may use camera and microphone.
#include <gtest/gtest.h>

#include "platform/shell/policy.h"

namespace {

using namespace tolvan::platform::shell;

TEST(Policy, PageAddresses) {
    EXPECT_EQ(page_url("index.html"), "tolvan://localhost/index.html");
    EXPECT_EQ(page_url("/index.html"), "tolvan://localhost/index.html");
    EXPECT_EQ(window_url("index.html"), "tolvan://localhost/index.html");
    EXPECT_EQ(window_url("http://localhost:4101/"), "http://localhost:4101/");
}

// Scheme and host are lowercased. The default ports (443 for https, 80 for http) are dropped and
// others are kept. Schemes without a host, unparsable text and the empty string have no origin.
TEST(Policy, Origins) {
    struct Case {
        const char* url;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"tolvan://localhost/index.html", "tolvan://localhost"},
        {"TOLVAN://LocalHost/x", "tolvan://localhost"},
        {"https://meet.example/m/room", "https://meet.example"},
        {"https://meet.example:443/m", "https://meet.example"},
        {"https://meet.example:8443/m", "https://meet.example:8443"},
        {"http://127.0.0.1:4101/", "http://127.0.0.1:4101"},
        {"http://127.0.0.1:80/", "http://127.0.0.1"},
        {"mailto:a@b.example", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"about:blank", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(Policy, OnlyTheEmbeddedPageIsLocal) {
    const std::string dev = "http://localhost:4101/";
    EXPECT_EQ(call_origin("tolvan://localhost/index.html", false, dev).kind, OriginKind::local);
    EXPECT_EQ(call_origin("tolvan://localhost/settings", false, dev).kind, OriginKind::local);
    for (const char* remote : {"tolvan://evil.example/index.html", "https://localhost/index.html",
                               "http://localhost:4101/", "about:blank", "", "data:text/html,hi",
                               "file:///index.html"}) {
        auto o = call_origin(remote, false, dev);
        EXPECT_EQ(o.kind, OriginKind::remote) << remote;
        EXPECT_EQ(o.url, remote);
    }
    // The development server counts only in a development build.
    EXPECT_EQ(call_origin("http://localhost:4101/x", true, dev).kind, OriginKind::local);
    EXPECT_EQ(call_origin("http://localhost:4102/x", true, dev).kind, OriginKind::remote);
}

// Navigation is allowed only to the same origin; query and fragment do not matter. Targets with no
// origin (about:, javascript:, file:) are refused.
TEST(Policy, WindowsStayOnTheirOrigin) {
    const std::string home = "tolvan://localhost/index.html";
    EXPECT_TRUE(navigation_allowed(home, "tolvan://localhost/"));
    EXPECT_TRUE(navigation_allowed(home, "tolvan://localhost/settings?x=1#y"));
    EXPECT_FALSE(navigation_allowed(home, "https://evil.example/"));
    EXPECT_FALSE(navigation_allowed(home, "file:///home/user/dropped.pdf"));
    EXPECT_FALSE(navigation_allowed(home, "tolvan://other/index.html"));
    EXPECT_FALSE(navigation_allowed(home, "about:blank"));
    EXPECT_FALSE(navigation_allowed(home, "javascript:alert(1)"));
}

// The page origin must equal the configured meetings origin exactly. Scheme changes and a host
// that merely starts with the meetings host fail, and an empty configured origin allows nothing.
TEST(Policy, MediaOnlyOnTheMeetingsOrigin) {
    const std::string meet = "https://meet.corvath.example";
    EXPECT_TRUE(media_allowed("https://meet.corvath.example/m/room-1", meet));
    EXPECT_FALSE(media_allowed("https://evil.example/m/room-1", meet));
    EXPECT_FALSE(media_allowed("http://meet.corvath.example/m/room-1", meet));
    EXPECT_FALSE(media_allowed("https://meet.corvath.example.evil.example/", meet));
    EXPECT_FALSE(media_allowed("", meet));
    EXPECT_FALSE(media_allowed("https://meet.corvath.example/", ""));
}

}  // namespace
