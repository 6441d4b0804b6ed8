#include "transcribe/remote.h"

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

// The whole file, or the system's text for why it cannot be read.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(std::strerror(errno));
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return Error(std::strerror(err));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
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
    std::string body;
    body.reserve(wav_bytes.size() + language.size() + 4 * boundary.size() + 256);
    const auto open_part = [&] {
        body += "--";
        body += boundary;
        body += "\r\n";
    };
    open_part();
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"track.wav\"\r\n";
    body += "Content-Type: audio/wav\r\n\r\n";
    body += wav_bytes;
    body += "\r\n";
    open_part();
    body += "Content-Disposition: form-data; name=\"language\"\r\n\r\n";
    body += language;
    body += "\r\n--";
    body += boundary;
    body += "--\r\n";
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

    auto wav = read_whole_file(wav_path);
    if (!wav) return netlog::ApiError::status(0, wav.error().full_text());

    auto boundary = new_multipart_boundary();
    if (!boundary) return netlog::ApiError::http(boundary.error());

    // The guard judges the recording itself, not the form it travels in.
    request.declared_size = wav->size();
    request.declared_content_type = std::string(kTranscribeDeclaredType);
    request.allowed = allowed;
    request.headers = {{"Content-Type", multipart_content_type(*boundary)}};
    request.body = transcription_body(*boundary, *wav, language);
    wav->clear();
    wav->shrink_to_fit();
    request.bearer = access_token;

    auto reply = netlog::api_call(net_log, request);
    if (!reply) return std::move(reply).error();
    return read_transcription_reply(*reply);
}

}  // namespace tolvan::transcribe
