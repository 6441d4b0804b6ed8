// The compiled shell configuration: the values that act on the shell, the
// updater's settings, the package information and the window icon.
#include <gtest/gtest.h>

#include "config/icon.h"
#include "config/page_assets.h"
#include "config/shell_context.h"
#include "state/build_config.h"

namespace {

using namespace tolvan::platform::shell;

// Every test here builds a fresh context from the table embedded in the program.
ShellContext context() { return tolvan::config::build_shell_context(tolvan::config::embedded_page_assets()); }

TEST(ShellConfig, ProductIdentity) {
    auto ctx = context();
    EXPECT_EQ(ctx.config.product_name, "Tolvan Meet");
    EXPECT_EQ(ctx.config.version, "0.1.1");
    // The identifier is not written in the shell config; it comes from the build configuration.
    EXPECT_EQ(ctx.config.identifier, tolvan::state::BuildConfig::from_build().app_identifier);
    EXPECT_FALSE(ctx.config.identifier.empty());
}

TEST(ShellConfig, TheOneWindowMain) {
    auto ctx = context();
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    // window() looks a window up by label and gives null for labels not configured, as "other"
    // shows at the end.
    const WindowConfig* w = ctx.config.window("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url, "index.html");
    EXPECT_EQ(w->title, "Tolvan Meet");
    EXPECT_EQ(w->width, 460);
    EXPECT_EQ(w->height, 680);
    EXPECT_EQ(w->min_width, 380);
    EXPECT_EQ(w->min_height, 520);
    // Optional limits and positions are left unset, so the window has no maximum size and no fixed
    // place.
    EXPECT_FALSE(w->max_width);
    EXPECT_FALSE(w->max_height);
    EXPECT_FALSE(w->x);
    EXPECT_FALSE(w->y);
    // The options that GTK acts on.
    EXPECT_TRUE(w->create);
    EXPECT_TRUE(w->resizable);
    EXPECT_TRUE(w->decorations);
    EXPECT_TRUE(w->closable);
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focus);
    EXPECT_TRUE(w->focusable);
    EXPECT_FALSE(w->center);
    EXPECT_FALSE(w->fullscreen);
    EXPECT_FALSE(w->maximized);
    EXPECT_FALSE(w->always_on_top);
    EXPECT_FALSE(w->always_on_bottom);
    EXPECT_FALSE(w->visible_on_all_workspaces);
    EXPECT_FALSE(w->skip_taskbar);
    EXPECT_FALSE(w->transparent);
    EXPECT_FALSE(w->incognito);
    EXPECT_FALSE(w->javascript_disabled);
    EXPECT_FALSE(w->zoom_hotkeys_enabled);
    EXPECT_FALSE(w->devtools);
    EXPECT_FALSE(w->user_agent);
    EXPECT_FALSE(w->theme);
    EXPECT_EQ(w->title_bar_style, "visible");
    EXPECT_EQ(w->scroll_bar_style, "default");
    EXPECT_EQ(ctx.config.window("other"), nullptr);
}

TEST(ShellConfig, SecuritySettings) {
    auto ctx = context();
    const auto& s = ctx.config.security;
    // No script-src here: modify_script_src being on lets the served header gain one built from
    // the page's script hashes.
    EXPECT_EQ(s.csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: "
              "http://ipc.localhost");
    EXPECT_EQ(s.csp.find("script-src"), std::string::npos);
    EXPECT_FALSE(s.dev_csp);
    EXPECT_TRUE(s.modify_script_src);
    EXPECT_TRUE(s.modify_style_src);
    EXPECT_FALSE(s.freeze_prototype);
    EXPECT_EQ(s.pattern, "brownfield");
    EXPECT_EQ(ctx.pattern, "brownfield");
    EXPECT_FALSE(s.asset_protocol_enabled);
    EXPECT_TRUE(s.asset_protocol_scope.empty());
    EXPECT_TRUE(s.capabilities.empty());
    EXPECT_TRUE(s.headers.empty());
    EXPECT_FALSE(ctx.config.with_global_page_api);
}

TEST(ShellConfig, DevelopmentAndPackaging) {
    auto ctx = context();
    // This is the same development address that call_origin treats as local in a development
    // build.
    EXPECT_EQ(ctx.config.build.dev_url, "http://localhost:4101/");
    EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
    const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                            "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(ctx.config.bundle_icons, icons);
}

TEST(ShellConfig, UpdaterSettingsHaveExactlyTheirThreeKeys) {
    auto ctx = context();
    ASSERT_EQ(ctx.config.plugins.size(), 1u);
    ASSERT_TRUE(ctx.config.plugins.contains("updater"));
    // operator[] would add a missing key; the ASSERT before it makes sure "updater" is already
    // there.
    const auto& u = ctx.config.plugins["updater"];
    std::vector<std::string> keys;
    // The keys are read in the JSON's own order, so the test checks their order as well as the
    // fact that there are exactly three.
    for (const auto& [k, v] : u.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    ASSERT_TRUE(u["endpoints"].is_array());
    ASSERT_EQ(u["endpoints"].size(), 1u);
    const auto build = tolvan::state::BuildConfig::from_build();
    EXPECT_EQ(u["endpoints"][0], build.updater_endpoint);
    EXPECT_EQ(u["pubkey"], build.updater_pubkey);
    EXPECT_EQ(u["windows"], nlohmann::ordered_json({{"installMode", "passive"}}));
}

TEST(ShellConfig, PackageInformation) {
    auto ctx = context();
    EXPECT_EQ(ctx.package_info.name, "Tolvan Meet");
    // The version text "0.1.1" is parsed into its three numbers, with empty pre-release and build
    // parts.
    EXPECT_EQ(ctx.package_info.version, (SemVer{0, 1, 1, "", ""}));
    EXPECT_EQ(ctx.package_info.description, "Tolvan Meet \u2014 record any call without a bot");
    EXPECT_EQ(ctx.package_info.package_name, "tolvan-meet");
    EXPECT_FALSE(ctx.package_info.authors.empty());
}

TEST(ShellConfig, SemVerParsing) {
    EXPECT_EQ(SemVer::parse("0.1.1"), (SemVer{0, 1, 1, "", ""}));
    EXPECT_EQ(SemVer::parse("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
    // Refused forms are too few or too many parts, a leading zero, a non-digit, an empty
    // pre-release or build after its sign, a leading '-' and an empty number.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3", "1..3"}) {
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
    }
}

TEST(ShellConfig, IconsOfTheContext) {
    auto ctx = context();
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_FALSE(ctx.app_icon);
    EXPECT_FALSE(ctx.tray_icon);
    const Image& icon = *ctx.default_window_icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    // 32 × 32 pixels × 4 bytes of RGBA = 4096.
    EXPECT_EQ(icon.size(), 4096u);
    // Referenced in place: every build of the context points at the same pixels.
    EXPECT_EQ(icon.rgba, tolvan::config::default_window_icon().rgba);
    // Byte offset of pixel (x, y). For example, (3, 16) is at (16 × 32 + 3) × 4 = 2060; index 3 is
    // alpha and index 0 is red.
    auto pixel = [&](int x, int y) { return icon.rgba + (y * 32 + x) * 4; };
    EXPECT_EQ(pixel(0, 0)[3], 0);     // transparent outside the rounded square
    EXPECT_EQ(pixel(31, 31)[3], 0);
    EXPECT_EQ(pixel(3, 16)[3], 255);  // cream inside
    EXPECT_GT(pixel(3, 16)[0], 200);
    EXPECT_LT(pixel(16, 16)[0], 80);  // the dark diagonal stroke through the middle
    EXPECT_LT(pixel(11, 21)[0], 80);
    EXPECT_GT(pixel(8, 8)[0], 200);   // off the stroke
}

TEST(ShellConfig, TheContextOwnsThePage) {
    // build_shell_context_entry keeps the asset table inside the context, so the page stays
    // reachable through ctx.assets.
    auto ctx = tolvan::config::build_shell_context_entry(tolvan::config::embedded_page_assets());
    EXPECT_EQ(ctx.assets.entries().size(), 3u);
    EXPECT_TRUE(ctx.assets.get("/index.html"));
}

}  // namespace
