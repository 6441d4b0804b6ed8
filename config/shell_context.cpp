/*
 * Builds the shell's whole context from constants compiled into the program and from the build
 * configuration: one window, the security policy, development and packaging settings, an updater
 * plugin record, the page assets, icons, package information and the command authority.
 * build_shell_context fills the ShellConfig first and then the context fields around it, and
 * build_shell_context_entry only forwards to it.
 */
#include "config/shell_context.h"

#include <cstdlib>
#include <utility>

#include "config/icon.h"
#include "state/build_config.h"
#include "tolvan/build_settings.h"

namespace tolvan::config {

using namespace platform::shell;

namespace {

// The single window "main" loads the page's "index.html" at 460 by 680 and cannot be shrunk below
// 380 by 520.
WindowConfig main_window() {
    WindowConfig w;  // every option not named here keeps the record's default
    w.label = "main";
    w.url = "index.html";
    w.title = "Tolvan Meet";
    w.width = 460;
    w.height = 680;
    w.min_width = 380;
    w.min_height = 520;
    return w;
}

}  // namespace

ShellContext build_shell_context(PageAssetTable assets) {
    // The identifier and the updater's endpoint and key come from the build's configuration;
    // everything else in the context is a constant in this file.
    const auto build = state::BuildConfig::from_build();
    ShellContext ctx;
    ShellConfig& c = ctx.config;

    c.product_name = "Tolvan Meet";
    c.version = TOLVAN_VERSION;
    c.identifier = build.app_identifier;

    c.windows.push_back(main_window());

    c.security.csp = kContentSecurityPolicy;
    c.security.dev_csp = std::nullopt;
    c.security.modify_script_src = true;
    c.security.modify_style_src = true;
    c.security.freeze_prototype = false;
    c.security.pattern = "brownfield";
    c.security.asset_protocol_enabled = false;
    c.build.dev_url = "http://localhost:4101/";
    c.build.frontend_dist = "../dist";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    c.with_global_page_api = false;

    // An ordered JSON object keeps insertion order, so the record is written as endpoints (an
    // array of one), pubkey, then windows with installMode "passive".
    nlohmann::ordered_json updater = nlohmann::ordered_json::object();
    updater["endpoints"] = nlohmann::ordered_json::array({build.updater_endpoint});
    updater["pubkey"] = build.updater_pubkey;
    nlohmann::ordered_json windows = nlohmann::ordered_json::object();
    windows["installMode"] = "passive";
    updater["windows"] = std::move(windows);
    c.plugins = nlohmann::ordered_json::object();
    c.plugins["updater"] = std::move(updater);

    // The table is moved in, so the caller's argument is left moved-from. Only the default window
    // icon is set; the app and tray icons stay absent.
    ctx.assets = std::move(assets);
    ctx.default_window_icon = default_window_icon();
    ctx.app_icon = std::nullopt;
    ctx.tray_icon = std::nullopt;

    ctx.package_info.name = "Tolvan Meet";
    // A constant text that is a valid version; a failure here is a build fault.
    auto version = SemVer::parse(TOLVAN_VERSION);
    if (!version) std::abort();
    ctx.package_info.version = *version;
    ctx.package_info.authors = "Tolvan";
    ctx.package_info.description = "Tolvan Meet \u2014 record any call without a bot";
    ctx.package_info.package_name = "tolvan-meet";
    // The permission catalogue and the command authority resolved from it.
    ctx.authority = CommandAuthority::create();
    // This repeats the pattern in the security settings. The two are set separately, so changing
    // one leaves the other as it was.
    ctx.pattern = "brownfield";
    return ctx;
}

ShellContext build_shell_context_entry(PageAssetTable assets) { return build_shell_context(std::move(assets)); }

}  // namespace tolvan::config
