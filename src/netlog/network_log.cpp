/*
 * Writes and reads the network log as JSON Lines. record_request reduces a URL to its host and
 * path, stamps the time and hands the entry to append_net_log_line. That function serialises the
 * entry first, then opens, appends to and closes the file while holding the lock. read_network_log
 * loads the whole file, splits it into lines and parses only the last limit of them, dropping any
 * that fail to parse.
 */
#include "netlog/network_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "netlog/net_log.h"
#include "util/json.h"
#include "util/text.h"
#include "util/time.h"
#include "util/url.h"

namespace tolvan::netlog {

namespace {

using Record = nlohmann::ordered_json;

// Writes all of it, going on after short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
    // After a short write it moves past the bytes written and tries again with the rest. EINTR
    // retries the same bytes, and any other error gives up.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string net_log_line(const NetLogEntry& entry) {
    // ordered_json keeps insertion order, so the members appear in exactly the order they are set
    // here.
    Record line = Record::object();
    line["at"] = entry.at;
    line["method"] = entry.method;
    line["host"] = entry.host;
    line["path"] = entry.path;
    line["requestBytes"] = entry.request_bytes;
    line["contentType"] = entry.content_type;
    line["carriesAudio"] = entry.carries_audio;
    // A missing status is written as JSON null rather than left out, so every line has the same
    // nine members.
    line["status"] = entry.status ? Record(*entry.status) : Record(nullptr);
    line["blocked"] = entry.blocked;
    return util::json::write_compact(line) + "\n";
}

void append_net_log_line(const std::filesystem::path& log_path, std::mutex& file_lock, const NetLogEntry& entry) {
    // The line is built before the lock is taken, so only the file work is serialised.
    const std::string line = net_log_line(entry);
    std::lock_guard lock(file_lock);
    // The log is private to the user like everything else in the data folder.
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)write_all(fd, line);
    ::close(fd);
}

void record_request(const std::filesystem::path& log_path, std::mutex& file_lock, std::string_view method,
                    std::string_view url, std::uint64_t request_bytes, std::string_view content_type,
                    bool carries_audio, std::optional<std::uint16_t> status, bool blocked) {
    NetLogEntry entry;
    // An unparsable URL leaves host and path empty, but the line is still written.
    if (auto parsed = util::parse_url(url)) {
        entry.host = parsed->host;
        entry.path = parsed->path;
    }
    entry.at = util::format_timestamp(util::now_utc());
    entry.method = std::string(method);
    entry.request_bytes = request_bytes;
    entry.content_type = std::string(content_type);
    entry.carries_audio = carries_audio;
    entry.status = status;
    entry.blocked = blocked;
    append_net_log_line(log_path, file_lock, entry);
}

void record_request(NetLog& net_log, std::string_view method, std::string_view url, std::uint64_t request_bytes,
                    std::string_view content_type, bool carries_audio, std::optional<std::uint16_t> status,
                    bool blocked) {
    record_request(net_log.path, net_log.file_lock, method, url, request_bytes, content_type, carries_audio, status,
                   blocked);
}

std::vector<Record> read_network_log(const std::filesystem::path& log_path, std::uint64_t limit) {
    std::vector<Record> values;
    // A limit of 0 returns at once without opening the file.
    if (limit == 0) return values;
    std::ifstream in(log_path, std::ios::binary);
    if (!in) return values;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return values;
    const std::string text = std::move(buffer).str();
    // One invalid byte anywhere makes the whole log read as empty.
    if (!util::is_valid_utf8(text)) return values;

    std::vector<std::string_view> lines;
    std::string_view rest(text);
    // A trailing newline ends the loop without adding an empty last line, and CRLF endings lose
    // their CR. For example, "a\n\nb\n" gives three lines: a, an empty one, then b.
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }

    const std::size_t first = lines.size() > limit ? lines.size() - static_cast<std::size_t>(limit) : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        // The parser would skip a byte-order mark; a line is JSON and white space only.
        if (lines[i].starts_with("\xEF\xBB\xBF")) continue;
        auto value = util::json::parse_record_lenient(lines[i]);
        if (!value) continue;
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace tolvan::netlog
