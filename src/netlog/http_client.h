// The program's one HTTP client, on libcurl. It holds the configuration that
// every request shares: the User-Agent, the time-out of a whole request, TLS
// verification (always on) and the trusted certificates. Each request gets its
// own libcurl handle, so one client serves any number of threads at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace tolvan::netlog {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Extra request headers, sent as given ("Content-Type", ...).
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent for every method but GET and HEAD (an empty body as Content-Length: 0).
    std::string body;
    // Sent as "Authorization: Bearer <token>", only to the origin (scheme,
    // host and port) of `url`: a redirect elsewhere goes without it.
    std::optional<std::string> bearer;
    // Called once the final reply's status and headers have arrived (after
    // any redirects), before its body is read. Returning false leaves the
    // body unread: the response then has the status and an empty body.
    std::function<bool(long status)> on_headers = nullptr;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string content_type;  // the Content-Type header, "" when none
    std::string final_url;     // the address that answered
};

// For a reply too large to hold in memory (a model file).
struct HttpStreaming {
    // Receives the body piece by piece as it arrives, with the status of the
    // reply it belongs to; HttpResponse::body stays empty. Returning false
    // stops the transfer (a transport failure).
    std::function<bool(long status, std::string_view piece)> sink;
    // No limit on the whole request; it fails instead when no byte arrives
    // for this many seconds.
    long stall_seconds = 60;
};

class HttpClient {
public:
    struct Options {
        std::string user_agent;
        long timeout_seconds = 600;  // from the start of sending to the end of the body
        // An extra trusted certificate (PEM) beside the system's own; test builds only.
        std::string extra_ca_file;
        // The system's trusted certificates that the extra one is added to;
        // empty: libcurl's own default bundle.
        std::string system_ca_file;
    };

    // Fails when libcurl cannot be set up or the extra certificate cannot be read.
    static Result<std::unique_ptr<HttpClient>> create(Options options);

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    // Sends the request and reads the whole reply. Any reply, whatever its
    // status, is a response; the error is a transport failure (no connection,
    // TLS refused, time-out, reply cut off) with libcurl's description.
    //
    // Redirects (301, 302, 303, 307, 308 with a Location) are followed, at
    // most kMaxRedirects of them, within the one time-out: never from https
    // down to http, and never to a scheme other than http or https. 303, and
    // 301 or 302 after a POST, continue as a GET without the body and its
    // Content-* headers; 307 and 308 repeat the request as it was.
    Result<HttpResponse> send(const HttpRequest& request) const;
    // The same, with the body streamed and a stall limit in place of the
    // limit on the whole request.
    Result<HttpResponse> send(const HttpRequest& request, const HttpStreaming& streaming) const;

    static constexpr int kMaxRedirects = 10;

    const std::string& user_agent() const { return options_.user_agent; }
    long timeout_seconds() const { return options_.timeout_seconds; }

private:
    explicit HttpClient(Options options) : options_(std::move(options)) {}
    Result<HttpResponse> perform(const HttpRequest& request, const HttpStreaming* streaming) const;

    Options options_;
    // System bundle plus the extra certificate, when there is one.
    std::string ca_bundle_;
};

}  // namespace tolvan::netlog
