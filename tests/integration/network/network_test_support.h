// Shared set-up of the network tests: the program's HTTP client and network
// log on a temporary folder, an address where nobody listens, and a whole
// AppState on an in-memory keyring with a runtime on a manual clock.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "netlog/http_client.h"
#include "netlog/net_log.h"
#include "platform/secrets/memory_store.h"
#include "state/app_state.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/runtime.h"

namespace tolvan::test {

// The client as AppState builds it, optionally trusting one more certificate.
std::unique_ptr<netlog::HttpClient> make_http_client(const std::string& extra_ca_file = "");

// network-log.jsonl in `dir`, on a client of its own.
std::unique_ptr<netlog::NetLog> make_net_log(const std::filesystem::path& dir, const std::string& extra_ca_file = "");

// "http://127.0.0.1:<port>" for a port that was free a moment ago and has no listener.
std::string closed_port_url();

// An AppState whose identity service is `identity_base_url`, keyring in
// memory, runtime on a manual clock that starts at `start` (Unix seconds).
class TestApp {
public:
    static constexpr std::int64_t kStart = 1'750'000'000;

    explicit TestApp(std::string identity_base_url, std::optional<state::Tokens> stored = std::nullopt);
    ~TestApp();

    state::AppState& app() { return *app_; }
    util::Runtime& rt() { return *rt_; }
    util::ManualClock& clock() { return clock_; }
    platform::secrets::MemoryStore& store() { return *store_; }
    const std::filesystem::path& data_dir() const { return dir_.path(); }

    // The tokens in memory, read under their lock.
    std::optional<state::Tokens> tokens();
    // The tokens in the keyring item.
    std::optional<state::Tokens> stored_tokens();

private:
    TempDir dir_;
    util::ManualClock clock_;
    std::unique_ptr<util::Runtime> rt_;
    platform::secrets::MemoryStore* store_ = nullptr;
    std::unique_ptr<state::AppState> app_;
};

}  // namespace tolvan::test
