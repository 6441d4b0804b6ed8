#include "platform/shell/policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace tolvan::platform::shell {

std::string page_url(const std::string& relative_path) {
    std::string p = relative_path;
    while (!p.empty() && p.front() == '/') p.erase(p.begin());
    return std::string(kPageOrigin) + "/" + p;
}

std::string window_url(const std::string& configured) {
    if (url_origin(configured)) return configured;
    return page_url(configured);
}

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart what, unsigned flags = 0) {
    char* out = nullptr;
    // The string from curl_url_get is allocated by libcurl, so it is copied and then released with
    // curl_free.
    if (curl_url_get(u, what, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

}  // namespace

std::optional<std::string> url_origin(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    // The flag lets schemes libcurl cannot fetch, such as the page's own, parse.
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    std::string origin = lower(*scheme) + "://" + lower(*host);
    if (auto port = part(u.get(), CURLUPART_PORT)) {
        bool is_default = (*scheme == "http" && *port == "80") || (*scheme == "https" && *port == "443");
        if (!is_default) origin += ":" + *port;
    }
    return origin;
}

CallOrigin call_origin(const std::string& page_uri, bool development_build, const std::string& dev_url) {
    auto origin = url_origin(page_uri);
    if (origin && *origin == kPageOrigin) return {OriginKind::local, page_uri};
    // If the development address has no origin, the comparison is with nullopt and fails, so the
    // call stays remote.
    if (development_build && origin && *origin == url_origin(dev_url)) return {OriginKind::local, page_uri};
    return {OriginKind::remote, page_uri};
}

bool navigation_allowed(const std::string& home_url, const std::string& target_url) {
    auto home = url_origin(home_url);
    auto target = url_origin(target_url);
    // An address that does not parse on either side means the navigation is denied.
    return home && target && *home == *target;
}

bool media_allowed(const std::string& page_uri, const std::string& media_origin_url) {
    auto page = url_origin(page_uri);
    auto allowed = url_origin(media_origin_url);
    return page && allowed && *page == *allowed;
}

}  // namespace tolvan::platform::shell
