// Instants as a calendar service writes them: RFC 3339 in UTC, whole seconds.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace tolvan::e2e {

inline std::string rfc3339(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace tolvan::e2e
