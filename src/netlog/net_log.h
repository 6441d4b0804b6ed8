// The network log's share of AppState: where network-log.jsonl lives, the
// program's one HTTP client, and the lock that keeps appends to the log whole.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "netlog/http_client.h"

namespace tolvan::netlog {

inline constexpr const char* kNetworkLogFileName = "network-log.jsonl";

struct NetLog {
    // network-log.jsonl in the data folder; nothing is created until the first line.
    std::filesystem::path path;
    // Shared by every request of the program.
    std::unique_ptr<HttpClient> client;
    // Guards no data: held while one line is appended to the log.
    std::mutex file_lock;
};

}  // namespace tolvan::netlog
