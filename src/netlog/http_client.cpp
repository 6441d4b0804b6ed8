/*
 * Sends HTTP requests through libcurl, making a fresh easy handle for each hop and following
 * redirects in this code rather than in libcurl. create() runs libcurl's one-time global setup.
 * When an extra certificate is configured, it also builds an in-memory CA bundle that every later
 * transfer hands to libcurl without copying. Both send overloads go to perform(), which checks the
 * headers and then loops: each hop sets its options and runs the transfer with header and body
 * callbacks that fill a HopState. The hop then either returns the reply or applies the redirect
 * rules to method, body, URL and credentials before the next hop.
 */
#include "netlog/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "util/private_files.h"

namespace tolvan::netlog {

namespace {

// The call_once keeps concurrent first callers from racing on curl_global_init. Its result stays
// in the static code, so every later call reports the same failure without trying again.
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
    // A throwaway handle, made only to ask which CA path libcurl was built with; it is freed when
    // curl leaves scope.
    Easy curl(curl_easy_init());
    char* path = nullptr;
    if (curl && curl_easy_getinfo(curl.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path) {
        return path;
    }
    return "";
}

// A line break in a name or value would start a header of its own.
bool has_line_break(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// curl_slist_append returns the list's head: a new node for an empty list, otherwise the same
// head. Calling reset with the old pointer would free it, so release comes first. On failure the
// old list is left untouched and still owned.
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
    // A handle is made and dropped at once, only to learn early whether libcurl can create handles
    // at all.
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
        // When no system path is known or the file cannot be read, the bundle is the extra
        // certificate alone, with no newline before it.
        if (!system_file.empty()) {
            if (auto system = util::read_regular_file(system_file)) {
                client->ca_bundle_ = std::move(*system);
                // The newline keeps the appended PEM block from running onto the system file's
                // last line when that file lacks a final line break.
                client->ca_bundle_ += '\n';
            }
        }
        client->ca_bundle_ += *extra;
    }
    return client;
}

namespace {

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Lower-cases through unsigned char, so bytes above 127 never reach tolower as negative values.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// What the header callback learns about the reply on one hop.
struct HopState {
    CURL* handle = nullptr;
    const std::function<bool(long)>* on_headers = nullptr;
    std::string body;
    bool saw_location = false;  // in the current reply's headers
    bool redirect = false;      // the reply is a redirect to follow
    bool final_seen = false;    // the final reply's headers have arrived
    bool body_declined = false; // on_headers asked not to read the body
    const HttpStreaming* streaming = nullptr;  // the body goes to its sink
};

// libcurl calls this once per header line, including every status line and the blank line that
// ends each header block. Returning anything but n makes libcurl abort the transfer with a write
// error.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<HopState*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        hop.saw_location = false;  // a new reply (after a 1xx, say) starts
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return n;  // an interim reply; the real one follows
        // A redirect status whose headers held no non-empty Location is taken as the final reply
        // and is not followed.
        if (is_redirect_status(status) && hop.saw_location) {
            hop.redirect = true;
            return n;
        }
        hop.final_seen = true;
        // on_headers may be an empty std::function, which accepts every status.
        if (*hop.on_headers && !(*hop.on_headers)(status)) {
            hop.body_declined = true;
            return 0;  // stops the transfer here
        }
        return n;
    }
    const std::size_t colon = line.find(':');
    // The name is matched without regard to case. The value loses leading spaces and tabs and
    // trailing CR, LF and spaces, and a Location that trims to nothing does not count.
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), "location")) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        hop.saw_location = !value.empty();
    }
    return n;
}

// Bytes go either to the streaming sink or into hop.body. Returning the full count keeps the
// transfer going.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<HopState*>(user);
    // A redirect's own body is of no use.
    if (hop.redirect) return size * count;
    if (hop.streaming) {
        long status = 0;
        // The status is read for each piece, so the sink always learns which reply the bytes
        // belong to.
        curl_easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &status);
        // A count other than the one given stops the transfer.
        return hop.streaming->sink(status, std::string_view(data, size * count)) ? size * count : 0;
    }
    hop.body.append(data, size * count);
    return size * count;
}

// The origin of a URL as libcurl reads it: scheme, host and port ("" when it
// cannot be read).
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<Origin> origin_of(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::string {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return "";
        std::string out(text);
        curl_free(text);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    return Origin{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0), part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// Content-* headers describe a body; a redirect that drops the body drops them.
bool describes_body(const std::string& name) {
    // Only the prefix counts: Content-Type and content-length both match, while a name of seven
    // bytes or fewer never does.
    return name.size() >= 8 && iequals(std::string_view(name).substr(0, 8), "content-");
}

}  // namespace

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const { return perform(request, nullptr); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const HttpStreaming& streaming) const {
    return perform(request, &streaming);
}

// The time budget starts once, before the first hop, and all hops of a non-streamed request share
// it. A streamed request has no overall budget and relies on the stall limit alone.
Result<HttpResponse> HttpClient::perform(const HttpRequest& request, const HttpStreaming* streaming) const {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto budget = std::chrono::seconds(options_.timeout_seconds);

    // A name that is empty or holds a colon, or any CR or LF, is refused before anything is sent,
    // so no name or value can split into header lines of its own.
    for (const auto& [name, value] : request.headers) {
        if (has_line_break(name) || has_line_break(value) || name.empty() ||
            name.find(':') != std::string::npos) {
            return Error("invalid request header");
        }
    }
    if (request.bearer && has_line_break(*request.bearer)) {
        return Error("invalid request header");
    }

    std::string method = request.method;
    std::string url = request.url;
    // libcurl sends the body from the caller's own string (it does not copy
    // POSTFIELDS), and every hop starts it afresh from its first byte, so a
    // 307 or 308 repeats it whole; a body of a hundred megabytes is never
    // held twice.
    const std::string& body = request.body;
    bool body_dropped = false;
    // A copy, because a redirect may strip credential and Content-* headers for the rest of the
    // chain while the caller's request stays unchanged.
    auto headers_out = request.headers;
    std::optional<std::string> bearer = request.bearer;
    // Credentials are checked against this first origin, not the previous hop's. Once stripped
    // they do not come back, even if the chain later returns to this origin.
    const std::optional<Origin> home = origin_of(request.url);

    for (int hop_number = 0;; ++hop_number) {
        const auto left = budget - (Clock::now() - started);
        // For example, with a 600 s budget and 598.5 s already spent on earlier hops, this hop
        // gets a libcurl time-out of 1500 ms. At zero or less the request fails here as a
        // time-out, before any handle is made.
        if (!streaming && left <= Clock::duration::zero()) {
            return Error(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        }
        Easy curl(curl_easy_init());
        if (!curl) {
            return Error("libcurl could not make a request handle");
        }
        CURL* h = curl.get();
        // libcurl writes its message into this buffer during curl_easy_perform, so it must live
        // until then. It stays empty when libcurl sets no message.
        char error_text[CURL_ERROR_SIZE] = {};
        HopState hop;
        hop.handle = h;
        hop.on_headers = &request.on_headers;
        hop.streaming = streaming;

        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // used from many threads
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, by our rules
        curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
        if (streaming) {
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, streaming->stall_seconds);
        } else {
            // The max with 1 keeps the value positive, since a CURLOPT_TIMEOUT_MS of 0 would mean
            // no time-out at all.
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(std::max<std::int64_t>(
                                 1, std::chrono::duration_cast<std::chrono::milliseconds>(left).count())));
        }
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // With CURL_BLOB_NOCOPY, libcurl reads ca_bundle_'s own bytes instead of copying them.
        // Without an extra certificate the bundle is empty and libcurl uses its default CA setup.
        curl_blob bundle{};
        if (!ca_bundle_.empty()) {
            bundle.data = const_cast<char*>(ca_bundle_.data());
            bundle.len = ca_bundle_.size();
            bundle.flags = CURL_BLOB_NOCOPY;
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &bundle);
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);

        // GET and HEAD send no body. Every other method is sent as a POST, with CUSTOMREQUEST
        // renaming it unless it is POST, so a PUT or DELETE carries the body too.
        if (method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // Never a null pointer: libcurl would then read the body from standard input.
            const char* data = body_dropped ? "" : body.c_str();
            const std::size_t size = body_dropped ? 0 : body.size();
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
            if (method != "POST") {
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
        }

        // The list is rebuilt on each hop from headers_out and bearer, which a redirect may have
        // pruned. It must stay alive until curl_easy_perform returns.
        List headers;
        for (const auto& [name, value] : headers_out) {
            if (!append_header(headers, name + ": " + value)) {
                return Error("out of memory");
            }
        }
        if (bearer && !append_header(headers, "Authorization: Bearer " + *bearer)) {
            return Error("out of memory");
        }
        if (headers) {
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        }

        const CURLcode code = curl_easy_perform(h);
        // A declined body makes on_header_line return 0, which libcurl reports as
        // CURLE_WRITE_ERROR; only that pairing counts as success. A write error from a sink that
        // returned false has body_declined unset and fails.
        const bool declined = hop.body_declined && code == CURLE_WRITE_ERROR;
        if (code != CURLE_OK && !declined) {
            return Error(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
        }

        // This is the final reply at any status, including a redirect status without a Location.
        // The URL reported is the one this hop asked for.
        if (!hop.redirect) {
            HttpResponse response;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
            char* content_type = nullptr;
            if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
                response.content_type = content_type;
            }
            response.final_url = url;
            if (!declined) response.body = std::move(hop.body);
            return response;
        }

        // A redirect: where to, and what goes along.
        if (hop_number >= kMaxRedirects) {
            // hop_number counts earlier hops. With kMaxRedirects at 10, ten redirects are
            // followed, and the request fails when the eleventh reply is also a redirect.
            return Error("too many redirects (more than " + std::to_string(kMaxRedirects) + ")");
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* target = nullptr;
        // CURLINFO_REDIRECT_URL gives libcurl's resolution of the Location against the current
        // URL, available even with FOLLOWLOCATION off.
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) {
            return Error("redirect to an address that cannot be read");
        }
        const std::string next(target);
        const std::optional<Origin> from = origin_of(url);
        const std::optional<Origin> to = origin_of(next);
        // A target that libcurl cannot parse is refused here along with schemes other than http
        // and https.
        if (!to || (to->scheme != "http" && to->scheme != "https")) {
            return Error("redirect to an unsupported address refused");
        }
        // When the current URL cannot be parsed, from is empty and this downgrade check does not
        // apply.
        if (from && from->scheme == "https" && to->scheme == "http") {
            return Error("redirect from https to http refused");
        }
        // If either the first origin or the target cannot be parsed, they count as different
        // origins. Authorization and Cookie entries in the headers are dropped along with the
        // bearer token.
        if (!home || !(*to == *home)) {
            // Credentials stay with the origin they were given for, for the
            // rest of the chain.
            bearer.reset();
            std::erase_if(headers_out, [](const auto& header) {
                return iequals(header.first, "authorization") || iequals(header.first, "cookie");
            });
        }
        // For example, a PUT answered by 303 continues as a GET, while a PUT answered by 301 keeps
        // its method and body. A 307 or 308 never changes the method.
        const bool to_get = (status == 303 && method != "GET" && method != "HEAD") ||
                            ((status == 301 || status == 302) && method == "POST");
        if (to_get) {
            method = "GET";
            // Once dropped, the body stays dropped for the rest of the chain, even across a later
            // 307 or 308.
            body_dropped = true;
            std::erase_if(headers_out, [](const auto& header) { return describes_body(header.first); });
        }
        url = next;
    }
}

}  // namespace tolvan::netlog
