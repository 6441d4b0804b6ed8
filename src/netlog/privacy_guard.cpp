/*
 * Decides from a declared content type whether a request carries audio; guard_request logs every
 * request before refusing an audio one that is not allowed, and the NetLog overload only forwards
 * that log's path and lock.
 */
#include "netlog/privacy_guard.h"

#include <array>
#include <string>

#include "netlog/net_log.h"
#include "netlog/network_log.h"

namespace tolvan::netlog {

namespace {

// Only ASCII A to Z are lowered, byte by byte; every other byte, UTF-8 sequences included, passes
// unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

bool carries_audio(std::string_view content_type) {
    const std::string type = ascii_lower(content_type);
    if (type.starts_with("audio/")) return true;
    // Both words may sit anywhere in the lowered text, so "multipart/form-data; audio" counts as
    // audio.
    if (type.find("multipart") != std::string::npos && type.find("audio") != std::string::npos) return true;
    static constexpr std::array<std::string_view, 6> kEndings = {".wav", ".m4a", ".mp3", ".flac", ".ogg", ".webm"};
    for (std::string_view ending : kEndings) {
        if (type.ends_with(ending)) return true;
    }
    return false;
}

ApiResult<void> guard_request(const std::filesystem::path& log_path, std::mutex& file_lock, bool allowed,
                              std::string_view method, std::string_view url, std::uint64_t declared_size,
                              std::string_view content_type) {
    const bool audio = carries_audio(content_type);
    const bool blocked = audio && !allowed;
    // The request is logged whether or not it is blocked, with no status yet, so a refused request
    // still leaves its line.
    record_request(log_path, file_lock, method, url, declared_size, content_type, audio, std::nullopt, blocked);
    if (blocked) return ApiError::privacy_guard(std::string(url));
    return {};
}

ApiResult<void> guard_request(NetLog& net_log, bool allowed, std::string_view method, std::string_view url,
                              std::uint64_t declared_size, std::string_view content_type) {
    return guard_request(net_log.path, net_log.file_lock, allowed, method, url, declared_size, content_type);
}

}  // namespace tolvan::netlog
