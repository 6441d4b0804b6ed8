/*
 * Runs one libcurl GET limited to HTTPS and passes the body to a caller's sink as it arrives;
 * fetch_text wraps it with a sink that gathers the body up to a limit. The write callback shares a
 * Transfer record with fetch_stream. It checks the status before the first piece reaches the sink
 * and keeps any sink error, which fetch_stream then reports ahead of curl's own result.
 */
#include "platform/updater/https_fetch.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace tolvan::platform::updater {

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

Result<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// State shared by fetch_stream and on_body for one transfer; status stays 0 until the first piece
// arrives.
struct Transfer {
    const std::function<Result<void>(std::string_view)>* sink = nullptr;
    CURL* curl = nullptr;
    long status = 0;
    std::optional<Error> sink_error;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // The status is read once, at the first piece, and reused for the rest of the body.
    if (t->status == 0) curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    // Returning the error code makes curl end the transfer with CURLE_WRITE_ERROR, so no byte of a
    // non-200 body reaches the sink.
    if (t->status != 200) return CURL_WRITEFUNC_ERROR;
    if (auto r = (*t->sink)(std::string_view(data, n)); !r) {
        t->sink_error = r.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

}  // namespace

Result<void> fetch_stream(const FetchOptions& options, const std::string& url,
                          const std::function<Result<void>(std::string_view)>& sink) {
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return Error("cannot set up the download");
    CURL* c = curl.get();

    std::string ca_bundle;
    if (!options.extra_ca_file.empty()) {
        // The extra certificate is added to the system's, not put in their place.
        char* system_ca = nullptr;
        // CURLOPT_CAINFO_BLOB replaces the default bundle, so the file curl would have used is
        // read and put first. The newline keeps the two PEM texts apart.
        curl_easy_getinfo(c, CURLINFO_CAINFO, &system_ca);
        if (system_ca) {
            auto system = read_whole(system_ca);
            if (system) ca_bundle = *system + "\n";
        }
        auto extra = read_whole(options.extra_ca_file);
        if (!extra) return Error("cannot read the extra trusted certificate").caused_by(extra.error());
        ca_bundle += *extra;
        // With CURL_BLOB_NOCOPY curl reads ca_bundle in place; ca_bundle stays alive until this
        // function returns, after the transfer.
        curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }

    char curl_error[CURL_ERROR_SIZE] = {0};
    Transfer t{&sink, c, 0, std::nullopt};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // With 2, curl requires the certificate's name to match the host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    // A sink failure outranks both the status and curl's code, because it is what caused the write
    // error.
    if (t.sink_error) return *t.sink_error;
    long status = t.status;
    if (status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A 404 with a body ends in CURLE_WRITE_ERROR and a 404 with no body ends in CURLE_OK; both
    // are reported by their status here.
    if (rc == CURLE_OK || rc == CURLE_WRITE_ERROR) {
        if (status != 200) return Error("the update server answered with status " + std::to_string(status));
    }
    if (rc != CURLE_OK) {
        // The error buffer holds curl's detailed message when curl set one; otherwise the generic
        // text for the code is used.
        std::string why = curl_error[0] ? curl_error : curl_easy_strerror(rc);
        return Error("the download from " + url + " failed").caused_by(why);
    }
    return ok();
}

Result<std::string> fetch_text(const FetchOptions& options, const std::string& url, std::size_t max_bytes) {
    std::string body;
    auto r = fetch_stream(options, url, [&](std::string_view piece) -> Result<void> {
        // The sum is checked before appending, so a body of exactly max_bytes is accepted and one
        // byte more fails.
        if (body.size() + piece.size() > max_bytes) {
            return Error("the reply from " + url + " is longer than " + std::to_string(max_bytes) + " bytes");
        }
        body.append(piece);
        return ok();
    });
    if (!r) return r.error();
    return body;
}

}  // namespace tolvan::platform::updater
