/*
 * Builds the shared AppState once at start-up and hands out copies of the settings under their
 * lock. create makes the HTTP client before the state object, so a client failure ends the process
 * before settings or tokens are read.
 */
#include "state/app_state.h"

#include <cstdio>
#include <cstdlib>

#include "util/private_files.h"

namespace tolvan::state {

namespace {

// A stop: the message on standard error and status 101, at once, as every
// other failed start ends.
[[noreturn]] void stop(const std::string& message) {
    // Flushed explicitly because _Exit ends the process without running exit handlers or flushing
    // stdio buffers.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

// data_dir here names the member, not the parameter data_dir_in; the member is declared before
// meetings_dir and so is already set when meetings_dir is built from it.
AppState::AppState(std::filesystem::path data_dir_in, BuildConfig config_in,
                   std::unique_ptr<platform::secrets::Store> token_store_in)
    : data_dir(std::move(data_dir_in)),
      meetings_dir(data_dir / "meetings"),
      config(std::move(config_in)),
      token_store(std::move(token_store_in)) {}

std::unique_ptr<AppState> AppState::create(std::filesystem::path data_dir, BuildConfig config,
                                           std::unique_ptr<platform::secrets::Store> token_store) {
    // A folder that cannot be made is reported later, by each write into it.
    (void)util::create_private_dirs(data_dir);

    netlog::HttpClient::Options options;
    options.user_agent = "TolvanMeet/" + config.version;
    options.timeout_seconds = 600;
    if (is_test_build()) {
        options.extra_ca_file = config.extra_ca_file;
    }
    auto client = netlog::HttpClient::create(std::move(options));
    if (!client) {
        stop("http client: " + client.error().full_text());
    }

    std::unique_ptr<AppState> state(
        new AppState(std::move(data_dir), std::move(config), std::move(token_store)));
    state->net_log.path = state->data_dir / netlog::kNetworkLogFileName;
    state->net_log.client = std::move(*client);
    state->settings = read_settings_file(state->data_dir);
    // A null store skips the read and leaves tokens empty, that is signed out.
    if (state->token_store) {
        state->tokens = read_token_entry(*state->token_store);
    }
    return state;
}

Settings settings_snapshot(AppState& state) {
    std::lock_guard lock(state.settings_lock);
    return state.settings;
}

}  // namespace tolvan::state
