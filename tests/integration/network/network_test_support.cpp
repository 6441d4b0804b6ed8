/*
 * Builds the shared fixtures for the network tests. make_http_client fixes the user agent and a
 * 600-second timeout, and can trust one extra CA file. make_net_log points a NetLog at the network
 * log file in a given folder and gives it a client of its own. closed_port_url finds a loopback
 * port with no listener. TestApp wires an AppState to an in-memory store, preloaded with
 * serialized tokens when some are given, and to a runtime on a clock that starts at kStart. If the
 * client cannot be built or no port is found, the helpers throw, so a test stops during set-up.
 */
#include "network_test_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tolvan::test {

std::unique_ptr<netlog::HttpClient> make_http_client(const std::string& extra_ca_file) {
    netlog::HttpClient::Options options;
    options.user_agent = "TolvanMeet/0.1.1";
    options.timeout_seconds = 600;
    options.extra_ca_file = extra_ca_file;
    auto client = netlog::HttpClient::create(std::move(options));
    if (!client) throw std::runtime_error("http client: " + client.error().full_text());
    return std::move(*client);
}

std::unique_ptr<netlog::NetLog> make_net_log(const std::filesystem::path& dir, const std::string& extra_ca_file) {
    auto log = std::make_unique<netlog::NetLog>();
    log->path = dir / netlog::kNetworkLogFileName;
    log->client = make_http_client(extra_ca_file);
    return log;
}

// Throws when no socket, bind or port lookup succeeds, so the caller never gets a URL without a
// port.
std::string closed_port_url() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot find a free port");
    }
    const int port = ntohs(addr.sin_port);
    ::close(fd);  // bound but never listening: connections are refused
    return "http://127.0.0.1:" + std::to_string(port);
}

TestApp::TestApp(std::string identity_base_url, std::optional<state::Tokens> stored)
    : clock_(util::Clock::SystemTime(std::chrono::seconds(kStart))) {
    rt_ = std::make_unique<util::Runtime>(clock_);
    auto store = std::make_unique<platform::secrets::MemoryStore>();
    if (stored) (void)store->write(state::tokens_json(*stored));
    // The raw pointer is taken before the unique_ptr is moved into AppState::create, because the
    // pointer is empty after the move.
    store_ = store.get();
    state::BuildConfig config = state::BuildConfig::from_build();
    config.identity_base_url = std::move(identity_base_url);
    app_ = state::AppState::create(dir_.path() / "data", std::move(config), std::move(store));
}

TestApp::~TestApp() {
    // Tasks still suspended go with the runtime, before the state they use.
    rt_.reset();
}

std::optional<state::Tokens> TestApp::tokens() {
    // The guard stays held while the tokens are copied out.
    auto guard = app_->tokens_lock.lock_blocking();
    return app_->tokens;
}

// Returns nullopt both when there is no item and when its text does not parse.
std::optional<state::Tokens> TestApp::stored_tokens() {
    auto item = store_->item();
    if (!item) return std::nullopt;
    auto parsed = state::parse_tokens(*item);
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace tolvan::test
