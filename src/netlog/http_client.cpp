#include "netlog/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "util/private_files.h"

namespace tolvan::netlog {

namespace {

Result<void> global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) {
        return Error("libcurl could not start").caused_by(curl_easy_strerror(code));
    }
    return ok();
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// The default CA bundle libcurl was built with ("" when it has none).
std::string default_ca_file() {
    Easy curl(curl_easy_init());
    char* path = nullptr;
    if (curl && curl_easy_getinfo(curl.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path) {
        return path;
    }
    return "";
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A line break in a name or value would start a header of its own.
bool has_line_break(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool append_header(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) {
        return false;
    }
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace

HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create(Options options) {
    if (auto init = global_init(); !init) {
        return init.error();
    }
    if (!Easy(curl_easy_init())) {
        return Error("libcurl could not make a request handle");
    }
    std::unique_ptr<HttpClient> client(new HttpClient(std::move(options)));
    if (!client->options_.extra_ca_file.empty()) {
        auto extra = util::read_regular_file(client->options_.extra_ca_file);
        if (!extra) {
            return Error("cannot read the extra trusted certificate").caused_by(extra.error());
        }
        // libcurl takes either a bundle file or a bundle in memory, not both:
        // hand it the system's bundle with the extra certificate appended.
        const std::string system_file = client->options_.system_ca_file.empty()
                                            ? default_ca_file()
                                            : client->options_.system_ca_file;
        if (!system_file.empty()) {
            if (auto system = util::read_regular_file(system_file)) {
                client->ca_bundle_ = std::move(*system);
                client->ca_bundle_ += '\n';
            }
        }
        client->ca_bundle_ += *extra;
    }
    return client;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    Easy curl(curl_easy_init());
    if (!curl) {
        return Error("libcurl could not make a request handle");
    }
    CURL* h = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};
    HttpResponse response;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // used from many threads
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, options_.timeout_seconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_blob bundle{};
    if (!ca_bundle_.empty()) {
        bundle.data = const_cast<char*>(ca_bundle_.data());
        bundle.len = ca_bundle_.size();
        bundle.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &bundle);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    List headers;
    for (const auto& [name, value] : request.headers) {
        if (has_line_break(name) || has_line_break(value) || name.empty() ||
            name.find(':') != std::string::npos) {
            return Error("invalid request header");
        }
        if (!append_header(headers, name + ": " + value)) {
            return Error("out of memory");
        }
    }
    if (request.bearer && has_line_break(*request.bearer)) {
        return Error("invalid request header");
    }
    if (request.bearer && !append_header(headers, "Authorization: Bearer " + *request.bearer)) {
        return Error("out of memory");
    }
    if (headers) {
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        return Error(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
        response.content_type = content_type;
    }
    char* final_url = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) {
        response.final_url = final_url;
    }
    return response;
}

}  // namespace tolvan::netlog
