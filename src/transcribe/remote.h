// Transcription through the meetings service: one recording's WAV file goes up
// as a multipart form with the meeting's language, and the service's segments
// come back as raw segments.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "netlog/api_error.h"
#include "transcribe/raw.h"
#include "util/error.h"

namespace tolvan::netlog {
struct NetLog;
}

namespace tolvan::transcribe {

inline constexpr std::string_view kTranscribePath = "/api/desktop/transcribe";
// What the privacy guard is told the request carries: the recording itself.
inline constexpr std::string_view kTranscribeDeclaredType = "audio/wav";

// A fresh boundary: four random 64-bit numbers as 16 lower-case hex digits
// each, joined by "-" (67 characters).
Result<std::string> new_multipart_boundary();

// "multipart/form-data; boundary=<boundary>".
std::string multipart_content_type(std::string_view boundary);

// The request body: the part "file" (file name "track.wav", type audio/wav,
// the WAV file's bytes exactly) and the part "language" (the language text),
// each opened by "--<boundary>\r\n" and closed by "\r\n", then
// "--<boundary>--\r\n".
std::string transcription_body(std::string_view boundary, std::string_view wav_bytes, std::string_view language);

// The segments of a 2xx reply: reply.data.segments, each element an object
// with numbers "start" and "end" and a text "text" (other members ignored) or
// an array [start, end, text]. Any other shape, or any element that is not a
// segment, gives no segments at all: the recording counts as holding no speech.
std::vector<Raw> read_transcription_reply(const nlohmann::json& reply);

// One transcription request: the WAV file at `wav_path` with `language`, sent
// to `meetings_base_url` + "/api/desktop/transcribe" with the access token as
// bearer, through the privacy guard (declared as "audio/wav" of the file's
// size, so only `allowed` lets it out) and the network log.
// Errors: an unreadable file is Status 0 with the system's text (nothing
// logged or sent); a refusal is PrivacyGuard; no reply is Http; a status
// outside 2xx is Status with the reply's "error" member. A 2xx reply of
// another shape gives no segments.
netlog::ApiResult<std::vector<Raw>> transcribe_remote(netlog::NetLog& net_log, std::string_view meetings_base_url,
                                                      const std::string& access_token,
                                                      const std::filesystem::path& wav_path,
                                                      const std::string& language, bool allowed);

}  // namespace tolvan::transcribe
