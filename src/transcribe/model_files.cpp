#include "transcribe/model_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "netlog/http_client.h"
#include "netlog/network_log.h"
#include "netlog/privacy_guard.h"
#include "state/app_state.h"
#include "util/hash.h"
#include "util/http_status.h"

namespace tolvan::transcribe {

namespace {

Error io_error(const std::error_code& ec) { return Error(ec.message()); }
Error errno_error(int err) { return Error(std::strerror(err)); }

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// One lock per model file, for the life of the process, so that two pipelines
// needing the same missing model never write the same ".part" file.
std::mutex& model_file_lock(const std::filesystem::path& path) {
    static std::mutex registry_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(registry_lock);
    auto& lock = locks[path.lexically_normal().string()];
    if (!lock) lock = std::make_unique<std::mutex>();
    return *lock;
}

// The ".part" file of one download: opened at the first byte of the body (so
// a refused download leaves no file), hashed as it is written, and removed
// unless it was renamed into place.
class PartFile {
public:
    explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PartFile() {
        close_fd();
        if (opened_ && !kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool write(std::string_view piece) {
        if (error_) return false;
        if (fd_ < 0 && !open_file()) return false;
        hasher_.update(piece);
        while (!piece.empty()) {
            const ssize_t n = ::write(fd_, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error_ = errno_error(errno);
                return false;
            }
            piece.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // A write that failed; its error stands above whatever the fetch reports.
    const std::optional<Error>& write_error() const { return error_; }

    // Flushes and closes the file (creating it when the body was empty) and
    // gives the digest of what was written.
    Result<std::string> finish() {
        if (fd_ < 0 && !open_file()) return *error_;
        if (::fsync(fd_) != 0) return errno_error(errno);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return errno_error(errno);
        return util::to_hex(hasher_.finish());
    }

    Result<void> rename_to(const std::filesystem::path& target) {
        std::error_code ec;
        std::filesystem::rename(path_, target, ec);
        if (ec) return io_error(ec);
        kept_ = true;
        return ok();
    }

private:
    bool open_file() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error_ = errno_error(errno);
            return false;
        }
        opened_ = true;
        return true;
    }
    void close_fd() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::filesystem::path path_;
    int fd_ = -1;
    bool opened_ = false;  // this download made (or truncated) the file
    bool kept_ = false;
    util::Sha1 hasher_;
    std::optional<Error> error_;
};

}  // namespace

bool is_known_model(std::string_view model) {
    return std::find(kModelNames.begin(), kModelNames.end(), model) != kModelNames.end();
}

Result<std::filesystem::path> model_path(const std::filesystem::path& data_dir, const std::string& model) {
    if (!is_known_model(model)) return Error("unknown model " + model);
    return data_dir / "models" / ("ggml-" + model + ".bin");
}

std::filesystem::path path_with_part_extension(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    p.replace_extension("part");
    return p;
}

Result<std::filesystem::path> ensure_model_file(const std::filesystem::path& data_dir, const std::string& model,
                                                const std::string& base_url, const std::string& expected_sha1,
                                                const ModelFetch& fetch) {
    auto path = model_path(data_dir, model);
    if (!path) return path.error();
    const std::string expected = lower_ascii(expected_sha1);
    const std::string file_name = path->filename().string();
    const std::string mismatch_text = "model download failed: " + file_name + " does not match its published digest";

    std::lock_guard one_at_a_time(model_file_lock(*path));

    // A file already there: its digest first (the file is parsed by native
    // code), then the size rule.
    int mismatches = 0;
    std::error_code ec;
    if (std::filesystem::exists(*path, ec)) {
        bool use = true;
        if (!expected.empty()) {
            auto digest = util::sha1_file_hex(*path);
            if (!digest) return digest.error();
            if (*digest != expected) {
                ++mismatches;
                use = false;
                if (!std::filesystem::remove(*path, ec) && ec) return io_error(ec);
            }
        }
        if (use) {
            const auto size = std::filesystem::file_size(*path, ec);
            if (ec) return io_error(ec);
            if (size > kMinModelFileBytes) return *path;
        }
    }

    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return io_error(ec);

    const std::string url = base_url + file_name;
    for (;;) {
        PartFile part(path_with_part_extension(*path));
        auto fetched = fetch(url, [&part](std::string_view piece) { return part.write(piece); });
        if (part.write_error()) return *part.write_error();
        if (!fetched) return fetched.error();
        auto digest = part.finish();
        if (!digest) return digest.error();
        if (!expected.empty() && *digest != expected) {
            if (++mismatches >= 2) return Error(mismatch_text);
            continue;  // the part file goes with `part`
        }
        if (auto renamed = part.rename_to(*path); !renamed) return renamed.error();
        return *path;
    }
}


Result<std::filesystem::path> ensure_model(state::AppState& state, const std::string& model,
                                           const ModelDownloadOptions& options) {
    netlog::NetLog& net_log = state.net_log;
    const ModelFetch fetch = [&net_log, &options](const std::string& url, const ModelSink& sink) -> Result<void> {
        // The repository gets no credentials and never audio: the guard only
        // writes its line.
        auto guarded = netlog::guard_request(net_log, false, "GET", url, 0, "");
        if (!guarded) return Error(guarded.error().to_string());

        netlog::HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.on_headers = [&net_log, &url](long status) {
            netlog::record_request(net_log, "GET", url, 0, "", false, static_cast<std::uint16_t>(status), false);
            return true;
        };
        netlog::HttpStreaming streaming;
        streaming.stall_seconds = options.stall_seconds;
        // Only the body of a successful reply is the model; an error page is
        // read and dropped.
        streaming.sink = [&sink](long status, std::string_view piece) {
            return status < 200 || status > 299 || sink(piece);
        };
        auto response = net_log.client->send(request, streaming);
        if (!response) return response.error();
        if (response->status < 200 || response->status > 299) {
            return Error("model download failed: " + std::to_string(response->status) + " " +
                         std::string(util::http_reason_phrase(response->status)));
        }
        return ok();
    };
    return ensure_model_file(state.data_dir, model, state.config.model_base_url, state.config.model_digest(model),
                             fetch);
}

}  // namespace tolvan::transcribe
