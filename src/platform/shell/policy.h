// The shell's rules about where a page comes from: the address the embedded
// page is served under, whether a call comes from the application's own page,
// where a window may navigate and which pages may use the camera and
// microphone. (Which links the opener may open is the command authority's
// link scope, platform/shell/link_scope.h.)
#pragma once

#include <optional>
#include <string>

namespace tolvan::platform::shell {

// The embedded page is served under "tolvan://localhost/".
inline constexpr const char* kPageScheme = "tolvan";
inline constexpr const char* kPageOrigin = "tolvan://localhost";

// The address of a path of the embedded page ("index.html" -> "tolvan://localhost/index.html").
std::string page_url(const std::string& relative_path);

// The configured window address as loaded: a relative one is a path of the
// embedded page, an absolute one stays as it is (a development server).
std::string window_url(const std::string& configured);

// "scheme://host[:port]" in lower case, the port left out when it is the
// scheme's default; nullopt for text that is not an absolute address with a host.
std::optional<std::string> url_origin(const std::string& url);

enum class OriginKind { local, remote };

struct CallOrigin {
    OriginKind kind = OriginKind::remote;
    std::string url;  // the page's address (remote calls)
};

// Local exactly when the page was served from the embedded page's origin, or,
// in a development build only, from the development server's origin. The
// address is the web view's own committed address, never the page's word.
CallOrigin call_origin(const std::string& page_uri, bool development_build, const std::string& dev_url);

// A window stays on the origin of the address it was opened with: links,
// scripts and dropped files do not take it elsewhere.
bool navigation_allowed(const std::string& home_url, const std::string& target_url);

// Camera and microphone are granted to a room window only while it shows a
// page of the meetings service's own origin.
bool media_allowed(const std::string& page_uri, const std::string& media_origin_url);

}  // namespace tolvan::platform::shell
