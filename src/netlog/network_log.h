// The network log, network-log.jsonl in the data folder: one compact JSON line
// for every request the program lets out (written by the privacy guard) and one
// for every reply status that comes back. It never holds a body, a query
// string, a header or a token. The file is only ever appended to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvan::netlog {

struct NetLog;

// One line of the log, members in this order.
struct NetLogEntry {
    std::string at;       // when the line was written, "…T…+00:00"
    std::string method;   // as the caller gave it
    std::string host;     // the URL's host, no port or user; "" when none or unparsable
    std::string path;     // the URL's path without query or fragment; "" when unparsable
    std::uint64_t request_bytes = 0;  // the declared body size; 0 on a reply line
    std::string content_type;         // as declared; "" when none and on a reply line
    bool carries_audio = false;       // the guard's decision; false on a reply line
    std::optional<std::uint16_t> status;  // the reply's status; none on the guard's line
    bool blocked = false;                 // true only on the guard's line of a refused request
};

// The entry's line: compact JSON with the members in declared order, then "\n".
std::string net_log_line(const NetLogEntry& entry);

// Builds an entry stamped now and appends its line to the log. The URL is
// reduced to its host and path here; nothing else of it is kept. Never fails
// to its caller: a log that cannot be opened or written loses the line.
void record_request(const std::filesystem::path& log_path, std::mutex& file_lock, std::string_view method,
                    std::string_view url, std::uint64_t request_bytes, std::string_view content_type,
                    bool carries_audio, std::optional<std::uint16_t> status, bool blocked);

// The same on AppState's network log.
void record_request(NetLog& net_log, std::string_view method, std::string_view url, std::uint64_t request_bytes,
                    std::string_view content_type, bool carries_audio, std::optional<std::uint16_t> status,
                    bool blocked);

// Appends one line while holding file_lock; the file is opened and closed for it.
void append_net_log_line(const std::filesystem::path& log_path, std::mutex& file_lock, const NetLogEntry& entry);

// The last `limit` lines of the log, oldest first, each parsed as one JSON
// value and returned as it stands. The window is taken on raw lines, so blank
// and broken lines in it count towards the limit and are then skipped. A
// missing or unreadable file, or one that is not UTF-8, reads as empty.
std::vector<nlohmann::ordered_json> read_network_log(const std::filesystem::path& log_path, std::uint64_t limit);

}  // namespace tolvan::netlog
