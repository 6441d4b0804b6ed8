/*
 * Tests AppState::create, which builds the application state from a data folder, a BuildConfig and
 * an optional secrets store. It creates the data folder with mode 0700, records the meetings and
 * network-log paths without creating them, loads settings from settings.json or falls back to
 * defaults, and reads tokens from the store. Every store or parse failure leaves the state signed
 * out. A data folder that cannot be made still gives a state, while an HTTP client that cannot be
 * built ends the process with code 101.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/secrets/memory_store.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

namespace tolvan::state {
namespace {

namespace fs = std::filesystem;
using platform::secrets::MemoryStore;
using test::TempDir;

// version feeds the user agent, and app_identifier is checked to carry into the state.
BuildConfig config() {
    BuildConfig c;
    c.version = "0.1.1";
    c.app_identifier = "example.tolvan.test";
    return c;
}

const char* const kTokens =
    R"({"access_token":"a.b.c","refresh_token":"r","expires_at":1900000000})";

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(AppState, CreateBuildsTheStateFromTheDataFolder) {
    TempDir tmp;
    const auto data = tmp / "home" / "share" / "example.tolvan.test";
    auto state = AppState::create(data, config(), std::make_unique<MemoryStore>(kTokens));
    ASSERT_TRUE(state);

    EXPECT_EQ(state->data_dir, data);
    EXPECT_EQ(mode_of(data), 0700u);
    // The new folder above the data folder is owner-only too.
    EXPECT_EQ(mode_of(tmp / "home"), 0700u);
    EXPECT_EQ(state->meetings_dir, data / "meetings");
    EXPECT_EQ(state->net_log.path, data / "network-log.jsonl");
    // Paths only: nothing is created for the log or the meetings.
    EXPECT_FALSE(fs::exists(state->meetings_dir));
    EXPECT_FALSE(fs::exists(state->net_log.path));
    EXPECT_FALSE(fs::exists(data / "settings.json"));

    ASSERT_TRUE(state->net_log.client);
    // The user agent comes from the config version, so 0.1.1 gives TolvanMeet/0.1.1.
    EXPECT_EQ(state->net_log.client->user_agent(), "TolvanMeet/0.1.1");
    EXPECT_EQ(state->net_log.client->timeout_seconds(), 600);

    EXPECT_EQ(settings_snapshot(*state), default_settings());
    ASSERT_TRUE(state->tokens);
    EXPECT_EQ(state->tokens->access_token, "a.b.c");
    EXPECT_EQ(state->tokens->refresh_token, "r");
    EXPECT_EQ(state->tokens->expires_at, 1900000000);

    EXPECT_FALSE(state->recording);
    EXPECT_TRUE(state->reminded_events.empty());
    EXPECT_FALSE(state->starting.load());
    // exchange(true) returns the old value, so of several callers only the first sees false.
    EXPECT_FALSE(state->starting.exchange(true));  // exactly one starter sees false
    EXPECT_TRUE(state->starting.exchange(true));
    EXPECT_EQ(state->config.app_identifier, "example.tolvan.test");
}

TEST(AppState, ReadsTheSettingsFile) {
    TempDir tmp;
    // leadMinutes -3 is kept as is without clamping, and members not in the file keep their
    // defaults, so language stays "en".
    test::write_file(tmp / "settings.json", R"({"mode":"standard","leadMinutes":-3})");
    auto state = AppState::create(tmp.path(), config(), std::make_unique<MemoryStore>());
    Settings expected;
    expected.mode = Mode::Standard;
    expected.lead_minutes = -3;
    EXPECT_EQ(settings_snapshot(*state), expected);
    // The snapshot is a copy.
    Settings copy = settings_snapshot(*state);
    copy.language = "sv";
    EXPECT_EQ(settings_snapshot(*state).language, "en");
    EXPECT_FALSE(state->tokens);  // no item: signed out
}

struct StoreCase {
    const char* name;
    std::function<std::unique_ptr<MemoryStore>()> make;
};

TEST(AppState, AnyKeyringFailureMeansSignedOutAndLeavesTheItem) {
    const StoreCase cases[] = {
        {"no item", [] { return std::make_unique<MemoryStore>(); }},
        {"not JSON", [] { return std::make_unique<MemoryStore>("not json"); }},
        {"not the tokens", [] { return std::make_unique<MemoryStore>(R"({"access_token":1})"); }},
        {"read error", [] {
             auto s = std::make_unique<MemoryStore>(kTokens);
             s->set_read_error("the keyring broke");
             return s;
         }},
        {"locked", [] {
             auto s = std::make_unique<MemoryStore>(kTokens);
             s->simulate_locked();
             return s;
         }},
        {"no service", [] {
             auto s = std::make_unique<MemoryStore>(kTokens);
             s->simulate_no_service();
             return s;
         }},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        auto store = c.make();
        // The raw pointer keeps access to the store after ownership moves into the state, so the
        // item and counters can be checked afterwards.
        MemoryStore* raw = store.get();
        const auto before = raw->item();
        auto state = AppState::create(tmp.path(), config(), std::move(store));
        EXPECT_FALSE(state->tokens) << c.name;
        EXPECT_EQ(raw->item(), before) << c.name;
        EXPECT_EQ(raw->write_count() + raw->remove_count(), 0) << c.name;
    }
    TempDir tmp;
    // A null store is accepted and means signed out.
    EXPECT_FALSE(AppState::create(tmp.path(), config(), nullptr)->tokens);
}

TEST(AppState, DataFolderThatCannotBeMadeStartsWithDefaultsAndTokens) {
    TempDir tmp;
    test::write_file(tmp / "data", "a file where the folder should be");
    // tmp/data is a regular file, so the folder cannot be made, yet create still returns a state.
    auto state = AppState::create(tmp / "data", config(), std::make_unique<MemoryStore>(kTokens));
    EXPECT_EQ(settings_snapshot(*state), default_settings());
    EXPECT_TRUE(state->tokens);
    // Writes into it report their own error later.
    auto saved = save_settings_file(state->data_dir, default_settings());
    ASSERT_FALSE(saved);
    // The later write reports the system's message for a path part that is not a folder.
    EXPECT_EQ(saved.error().full_text(), "Not a directory");
}

// Runs inside the EXPECT_EXIT child; std::_Exit(0) skips cleanup and makes the test fail if create
// returns instead of stopping the process.
void create_with_unreadable_certificate(const fs::path& dir) {
    BuildConfig c = config();
    c.extra_ca_file = (dir / "missing.pem").string();
    (void)AppState::create(dir, c, nullptr);
    std::_Exit(0);
}

TEST(AppState, StopsWithHttpClientWhenTheClientCannotBeBuilt) {
    if (!is_test_build()) GTEST_SKIP() << "the extra certificate exists only in test builds";
    TempDir tmp;
    // The child must exit with 101, and its stderr must start with "http client: ".
    EXPECT_EXIT(create_with_unreadable_certificate(tmp.path()), ::testing::ExitedWithCode(101),
                "^http client: ");
}

}  // namespace
}  // namespace tolvan::state
