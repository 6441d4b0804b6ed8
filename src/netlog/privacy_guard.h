// The privacy guard: before a request is built it decides, from the content
// type its caller declares, whether the request carries audio, refuses it when
// audio may not leave the computer, and writes the log's first line for it.
//
// The decision rests on the declared content type alone, so every caller
// declares what it really sends, and `allowed` follows the mode of the meeting
// the request belongs to (not the current settings).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "netlog/api_error.h"

namespace tolvan::netlog {

struct NetLog;

// True when the content type (ASCII letters in any case) starts with
// "audio/", is a multipart type that names audio, or ends in one of the audio
// file endings .wav .m4a .mp3 .flac .ogg .webm.
bool carries_audio(std::string_view content_type);

// Logs the request (its guard line: declared size and content type, the
// decision, no status) and refuses it with a PrivacyGuard error when it carries
// audio and `allowed` is false.
ApiResult<void> guard_request(const std::filesystem::path& log_path, std::mutex& file_lock, bool allowed,
                              std::string_view method, std::string_view url, std::uint64_t declared_size,
                              std::string_view content_type);

// The same on AppState's network log.
ApiResult<void> guard_request(NetLog& net_log, bool allowed, std::string_view method, std::string_view url,
                              std::uint64_t declared_size, std::string_view content_type);

}  // namespace tolvan::netlog
