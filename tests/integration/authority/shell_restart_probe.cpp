// The real shell as the installed program of the restart tests: it claims the
// single-instance lock, opens the window "main" with the compiled context
// (its command authority included) and the updater and restart plugins, and
// its page asks, through the bridge, for an update, has it installed and
// restarts. Built twice, as the old and the new release (PROBE_VERSION).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/page_assets.h"
#include "config/shell_context.h"
#include "lib/single_instance.h"
#include "platform/shell/gtk_app.h"
#include "platform/shell/paths.h"
#include "platform/shell/plugins.h"
#include "state/build_config.h"

using namespace tolvan;
using namespace tolvan::platform;
using namespace std::chrono_literals;

namespace {

// To standard output, and to the file PROBE_REPORT names when the probe was
// started by another program (whose output the test does not see).
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (const char* report = std::getenv("PROBE_REPORT")) {
        std::ofstream(report, std::ios::app) << line << "\n";
    }
}

// The page's part: the same calls, in the same order, as the update flow.
constexpr const char* kCheckAndInstall = R"(
  const update = await window.__TOLVAN__.invoke("plugin:updater|check", {});
  if (update === null) return "up to date";
  await window.__TOLVAN__.invoke("plugin:updater|download_and_install", {rid: update.rid});
  return "installed " + update.version + " over " + update.currentVersion;
)";

}  // namespace

int main(int argc, char** argv) {
    const auto build = state::BuildConfig::from_build();
    auto installed = updater::InstalledProgram::record(build.installed_path, argc, argv);
    if (!installed) {
        say("no program: " + installed.error().full_text());
        return 2;
    }
    shell::ShellContext context = config::build_shell_context(config::embedded_page_assets());
    context.config.version = PROBE_VERSION;

    auto data_dir = shell::resolve_app_data_dir(context.config.identifier);
    if (!data_dir) return 2;
    auto claim = lib::claim_instance(*data_dir);
    if (claim.role != lib::InstanceRole::first) {
        say("second copy");
        return 3;
    }
    if (auto r = lib::listen_for_other_copies(*data_dir, [] {}); !r) return 2;
    say(std::string("version ") + PROBE_VERSION);

    auto updater_config = updater::updater_config(context.config.plugins["updater"], context.config.version,
                                                  installed->path, build.extra_ca_file,
                                                  build.updater_max_download_bytes);
    if (!updater_config) {
        say("no updater: " + updater_config.error().full_text());
        return 2;
    }
    shell::GtkApp::Options options;
    options.plugins = {shell::opener_plugin(context.authority), shell::notification_plugin(),
                       shell::updater_plugin(std::make_shared<const updater::Updater>(std::move(*updater_config))),
                       shell::process_plugin(*installed)};
    options.context = std::move(context);
    auto app = shell::GtkApp::create(std::move(options));
    if (!app) {
        say("no shell: " + app.error().full_text());
        return 2;
    }
    if (auto r = (*app)->start(); !r || !(*app)->wait_loaded("main")) {
        say("the window did not open");
        return 2;
    }
    auto outcome = (*app)->evaluate("main", kCheckAndInstall, 60s);
    if (!outcome) {
        say("update failed: " + outcome.error().full_text());
        return 4;
    }
    say(outcome->get<std::string>());
    if (*outcome == "up to date") std::_Exit(0);
    if (std::getenv("PROBE_RESTARTED")) {
        say("restart loop");
        return 5;
    }
    ::setenv("PROBE_RESTARTED", "1", 1);
    say("restarting");
    // Not awaited: the restart never answers. The loop runs until it happens.
    (void)(*app)->evaluate("main", "window.__TOLVAN__.invoke(\"plugin:process|restart\", {}); return null;");
    (*app)->pump_until([] { return false; }, 30s);
    say("still running");
    return 6;
}
