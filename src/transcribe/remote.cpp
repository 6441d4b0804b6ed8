#include "transcribe/remote.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "netlog/api_call.h"
#include "util/hash.h"

namespace tolvan::transcribe {

namespace {

std::optional<Raw> read_segment(const nlohmann::json& element) {
    Raw raw;
    if (element.is_object()) {
        const auto start = element.find("start");
        const auto end = element.find("end");
        const auto text = element.find("text");
        if (start == element.end() || end == element.end() || text == element.end()) return std::nullopt;
        if (!start->is_number() || !end->is_number() || !text->is_string()) return std::nullopt;
        raw.start = start->get<double>();
        raw.end = end->get<double>();
        raw.text = text->get<std::string>();
        return raw;
    }
    if (element.is_array()) {
        if (element.size() != 3) return std::nullopt;
        if (!element[0].is_number() || !element[1].is_number() || !element[2].is_string()) return std::nullopt;
        raw.start = element[0].get<double>();
        raw.end = element[1].get<double>();
        raw.text = element[2].get<std::string>();
        return raw;
    }
    return std::nullopt;
}

// What stands before the recording's bytes in the body, and what follows them.
std::string body_head(std::string_view boundary) {
    std::string head = "--";
    head += boundary;
    head += "\r\n";
    head += "Content-Disposition: form-data; name=\"file\"; filename=\"track.wav\"\r\n";
    head += "Content-Type: audio/wav\r\n\r\n";
    return head;
}

std::string body_tail(std::string_view boundary, std::string_view language) {
    std::string tail = "\r\n--";
    tail += boundary;
    tail += "\r\n";
    tail += "Content-Disposition: form-data; name=\"language\"\r\n\r\n";
    tail += language;
    tail += "\r\n--";
    tail += boundary;
    tail += "--\r\n";
    return tail;
}

// Every boundary has this length, so the head's size is known before the
// boundary is drawn.
constexpr std::size_t kBoundaryLength = 4 * 16 + 3;

struct Body {
    std::string bytes;
    std::string boundary;
    std::uint64_t wav_size = 0;
};

// The whole request body, built once: the WAV file is read straight into its
// place between the head and the tail, so an hour-long recording is held once
// (about 115 MB) instead of as a file copy and a body copy. The file is read
// before the boundary is drawn, so that an unreadable file always gives its
// own failure; the head is written over its reserved place afterwards.
netlog::ApiResult<Body> read_into_body(const std::filesystem::path& path, std::string_view language) {
    const auto unreadable = [](int err) { return netlog::ApiError::status(0, std::strerror(err)); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unreadable(errno);
    const std::string placeholder(kBoundaryLength, '-');
    const std::size_t head_size = body_head(placeholder).size();
    const std::size_t tail_size = body_tail(placeholder, language).size();
    Body body;
    body.bytes.assign(head_size, '\0');
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        body.bytes.reserve(head_size + static_cast<std::size_t>(st.st_size) + tail_size);
    }
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return unreadable(err);
        }
        if (n == 0) break;
        body.bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    body.wav_size = body.bytes.size() - head_size;

    auto boundary = new_multipart_boundary();
    if (!boundary) return netlog::ApiError::http(boundary.error());
    const std::string head = body_head(*boundary);
    std::copy(head.begin(), head.end(), body.bytes.begin());
    body.bytes += body_tail(*boundary, language);
    body.boundary = std::move(*boundary);
    return body;
}

}  // namespace

Result<std::string> new_multipart_boundary() {
    // Eight random bytes written as hex are a random 64-bit number written
    // with its leading zeros.
    constexpr std::size_t kNumberBytes = sizeof(std::uint64_t);
    auto bytes = util::random_bytes(4 * kNumberBytes);
    if (!bytes) return bytes.error();
    std::string boundary;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) boundary += '-';
        boundary += util::to_hex(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes->data()) + i * kNumberBytes, kNumberBytes));
    }
    return boundary;
}

std::string multipart_content_type(std::string_view boundary) {
    return "multipart/form-data; boundary=" + std::string(boundary);
}

std::string transcription_body(std::string_view boundary, std::string_view wav_bytes, std::string_view language) {
    std::string body = body_head(boundary);
    body += wav_bytes;
    body += body_tail(boundary, language);
    return body;
}

std::vector<Raw> read_transcription_reply(const nlohmann::json& reply) {
    if (!reply.is_object()) return {};
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) return {};
    const auto segments = data->find("segments");
    if (segments == data->end() || !segments->is_array()) return {};
    std::vector<Raw> out;
    out.reserve(segments->size());
    for (const auto& element : *segments) {
        auto raw = read_segment(element);
        if (!raw) return {};
        out.push_back(std::move(*raw));
    }
    return out;
}

netlog::ApiResult<std::vector<Raw>> transcribe_remote(netlog::NetLog& net_log, std::string_view meetings_base_url,
                                                      const std::string& access_token,
                                                      const std::filesystem::path& wav_path,
                                                      const std::string& language, bool allowed) {
    netlog::ApiRequest request;
    request.method = "POST";
    request.url = std::string(meetings_base_url) + std::string(kTranscribePath);

    auto body = read_into_body(wav_path, language);
    if (!body) return std::move(body).error();

    // The guard judges the recording itself, not the form it travels in.
    request.declared_size = body->wav_size;
    request.declared_content_type = std::string(kTranscribeDeclaredType);
    request.allowed = allowed;
    request.headers = {{"Content-Type", multipart_content_type(body->boundary)}};
    request.body = std::move(body->bytes);
    request.bearer = access_token;

    // Moved, not copied, down to the HTTP client.
    auto reply = netlog::api_call(net_log, std::move(request));
    if (!reply) return std::move(reply).error();
    return read_transcription_reply(*reply);
}

}  // namespace tolvan::transcribe
