// The updater's downloads: HTTPS only (redirects too), TLS verified against
// the system's certificates (plus, in a test build, one extra certificate),
// the reply either read whole up to a limit or handed on piece by piece as it
// arrives.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tolvan::platform::updater {

struct FetchOptions {
    std::string user_agent;
    // An extra trusted certificate (PEM) beside the system's own; test builds only.
    std::string extra_ca_file;
    long connect_timeout_seconds = 30;
    // A transfer slower than 1 byte a second for this long is given up.
    long stall_seconds = 60;
};

// GETs `url` and reads the whole body; fails on a status other than 200, on a
// body longer than `max_bytes` and on any transport failure.
Result<std::string> fetch_text(const FetchOptions& options, const std::string& url, std::size_t max_bytes);

// GETs `url` and hands the body to `sink` piece by piece; a failing sink stops
// the transfer with its error. Fails like fetch_text; nothing of a reply with
// another status reaches the sink.
Result<void> fetch_stream(const FetchOptions& options, const std::string& url,
                          const std::function<Result<void>(std::string_view)>& sink);

}  // namespace tolvan::platform::updater
