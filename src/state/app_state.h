// The one state that every native part of the program shares. setup builds it
// once with AppState::create; it lives until the process ends and is never
// rebuilt. Each member that changes has a lock of its own, and no code holds
// two of them at once.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "netlog/net_log.h"
#include "pipeline/running_meetings.h"
#include "platform/secrets/store.h"
#include "state/active_recording.h"
#include "state/build_config.h"
#include "state/settings.h"
#include "state/tokens.h"
#include "util/async_mutex.h"

namespace tolvan::state {

class AppState {
public:
    // Builds the state on the main thread during set-up:
    //  1. creates the data folder with its parents (0700); a failure is ignored
    //     (the settings then read as the defaults and every later write into
    //     the folder reports its own error);
    //  2. builds the one HTTP client (User-Agent "TolvanMeet/<version>", 600 s
    //     for a whole request; in a test build also the extra trusted
    //     certificate of the build settings);
    //  3. sets the paths of network-log.jsonl, meetings and settings.json,
    //     creating nothing;
    //  4. reads settings.json (the defaults on any failure);
    //  5. reads the tokens through `token_store` (signed out on any failure,
    //     the item left as it is);
    //  6. no recording, no offered events, `starting` false.
    // Never fails: when the HTTP client cannot be built the program stops with
    // "http client" on standard error and a failure status.
    static std::unique_ptr<AppState> create(std::filesystem::path data_dir, BuildConfig config,
                                            std::unique_ptr<platform::secrets::Store> token_store);

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Never change after create.
    const std::filesystem::path data_dir;
    const std::filesystem::path meetings_dir;  // data_dir/meetings
    const BuildConfig config;

    // The network log's path, the HTTP client and the log's file lock.
    netlog::NetLog net_log;

    // Read and replaced only under settings_lock; held for the copy or the
    // replacement, never while a file is written or across an await.
    std::mutex settings_lock;
    Settings settings;

    // Read and changed only under tokens_lock, which a task may hold across its
    // waits (a token refresh, the keyring).
    util::AsyncMutex tokens_lock;
    std::optional<Tokens> tokens;
    // The keyring item the tokens live in (its calls may block: never on the
    // GTK thread but for the read at start).
    const std::unique_ptr<platform::secrets::Store> token_store;

    // Under recording_lock, held only for short steps that wait for nothing.
    std::mutex recording_lock;
    std::optional<ActiveRecording> recording;

    // Calendar event ids already offered; only grows. Under reminded_events_lock.
    std::mutex reminded_events_lock;
    std::set<std::string> reminded_events;

    // Set while a capture is being started; changed only by atomic exchange so
    // that of two concurrent starts exactly one sees false.
    std::atomic<bool> starting{false};

    // The meetings whose pipeline runs right now (it has its own lock): a
    // second start for one of them does nothing.
    pipeline::RunningMeetings running_meetings;

private:
    AppState(std::filesystem::path data_dir, BuildConfig config,
             std::unique_ptr<platform::secrets::Store> token_store);
};

// A copy of the current settings, taken under the settings lock.
Settings settings_snapshot(AppState& state);

}  // namespace tolvan::state
