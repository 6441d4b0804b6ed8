#include "lib/start.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <exception>
#include <optional>
#include <utility>

#include "config/page_assets.h"
#include "config/shell_context.h"
#include "lib/menu.h"
#include "lib/setup.h"
#include "lib/single_instance.h"
#include "lib/stop.h"
#include "platform/shell/gtk_app.h"
#include "platform/shell/paths.h"
#include "platform/shell/plugins.h"
#include "state/build_config.h"
#include "util/runtime.h"

namespace tolvan::lib {

namespace {

using namespace platform::shell;

constexpr std::size_t kContextStack = 8 * 1024 * 1024;  // 8 MiB

struct ContextJob {
    PageAssetTable assets;
    std::optional<ShellContext> context;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = config::build_shell_context_entry(std::move(job->assets));
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

// Builds the shell context on a thread of its own with an 8 MiB stack and
// joins it at once.
ShellContext context_on_big_stack() {
    ContextJob job;
    job.assets = config::embedded_page_assets();  // filled on the main thread
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
        pthread_create(&thread, &attr, build_context, &job) != 0) {
        stop("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) stop("the generated shell context failed during its creation");
    return std::move(*job.context);
}

// The updater from its entry of the plugin configuration; none (and a line on
// standard error) when it cannot be configured.
std::shared_ptr<const platform::updater::Updater> make_updater(
    const ShellContext& context, const state::BuildConfig& build,
    const Result<platform::updater::InstalledProgram>& installed) {
    if (!installed) return nullptr;
    const auto& plugins = context.config.plugins;
    auto entry = plugins.contains("updater") ? plugins["updater"] : nlohmann::ordered_json();
    auto config = platform::updater::updater_config(entry, context.config.version, installed->path, build.extra_ca_file,
                                                             build.updater_max_download_bytes);
    if (!config) {
        std::fprintf(stderr, "The updater is off: %s\n", config.error().full_text().c_str());
        return nullptr;
    }
    return std::make_shared<const platform::updater::Updater>(std::move(*config));
}

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) return true;
    }
    return false;
}

bool development_build() {
#ifdef TOLVAN_DEVELOPMENT_BUILD
    return true;
#else
    return false;
#endif
}

}  // namespace

void start_shell(int argc, char** argv) {
    const auto build = state::BuildConfig::from_build();
    // Read before anything can replace the program: an update renames a new
    // file over it, and the restart starts that file.
    auto installed = platform::updater::InstalledProgram::record(build.installed_path, argc, argv);
    if (!installed) std::fprintf(stderr, "Restarting will not work: %s\n", installed.error().full_text().c_str());

    GtkApp::Options options;
    options.context = context_on_big_stack();
    options.plugins.push_back(opener_plugin(options.context.authority));
    options.plugins.push_back(notification_plugin());
    options.plugins.push_back(updater_plugin(make_updater(options.context, build, installed)));
    options.plugins.push_back(process_plugin(installed ? std::optional(*installed) : std::nullopt));
    options.setup = setup;
    options.media_origin = build.meetings_base_url;
    options.development_build = development_build();
    options.automation = build.allow_automation && has_flag(argc, argv, "--automation");

    // One copy per data folder, decided before any state is built. Without a
    // home folder there is nothing to lock; set-up then stops the start.
    auto data_dir = resolve_app_data_dir(options.context.config.identifier);
    bool listen = false;
    if (data_dir) {
        InstanceClaim claim = claim_instance(*data_dir);
        if (claim.role == InstanceRole::second) {
            if (auto r = ask_first_copy_to_show(*data_dir, std::chrono::seconds(5)); !r) {
                std::fprintf(stderr, "Tolvan Meet is already running, but did not answer: %s\n",
                             r.error().full_text().c_str());
            }
            std::fflush(nullptr);
            std::exit(0);
        }
        if (claim.role == InstanceRole::unguarded) {
            std::fprintf(stderr, "Starting without the single-instance lock: %s\n", claim.problem.c_str());
        }
        listen = claim.role == InstanceRole::first;
    }

    auto app = GtkApp::create(std::move(options));
    if (!app) stop("error while running Tolvan Meet: " + app.error().full_text());
    App& handle = **app;

    // Work that tasks hand to the GTK thread goes through the shell's queue.
    util::Runtime::process().set_main_dispatcher(
        [&handle](std::function<void()> work) { handle.run_on_main_thread(std::move(work)); });

    if (listen) {
        auto r = listen_for_other_copies(*data_dir, [&handle] {
            handle.run_on_main_thread([&handle] { show_main_window(handle); });
        });
        if (!r) std::fprintf(stderr, "Other copies cannot reach this one: %s\n", r.error().full_text().c_str());
    }

    (*app)->run();
}

}  // namespace tolvan::lib
