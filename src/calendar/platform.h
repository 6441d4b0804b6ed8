// The meeting platform of a join link: which service a calendar call runs on.
#pragma once

#include <string>
#include <string_view>

#include "state/build_config.h"

namespace tolvan::calendar {

inline constexpr std::string_view kPlatformZoom = "zoom";
inline constexpr std::string_view kPlatformTeams = "teams";
inline constexpr std::string_view kPlatformMeet = "meet";
inline constexpr std::string_view kPlatformCorvathMeet = "corvath-meet";
inline constexpr std::string_view kPlatformWebex = "webex";
inline constexpr std::string_view kPlatformOther = "other";

// The two host names under which Corvath Meet rooms are reached: the meetings
// service's own host and a second one. Both are kept in lower case, as the
// links they are looked for in are lowered before the test.
struct MeetingHosts {
    std::string service_host;  // the host of the meetings service's base address
    std::string second_host;

    // From the build settings. A base address that does not parse gives an
    // empty service host, which matches no link.
    static MeetingHosts from_config(const state::BuildConfig& config);
};

// Lowers the whole link (Unicode lower case) and looks for these texts in it,
// in this order, the first one found deciding: "zoom.us" zoom; "teams.microsoft"
// or "teams.live" teams; "meet.google" meet; either Corvath Meet host
// corvath-meet; "webex" webex; else other. A plain substring test on the whole
// link (path and query too), not a comparison of hosts. An empty host name is
// never looked for, so an unset host cannot claim every link.
std::string_view platform_from_link(std::string_view link, const MeetingHosts& hosts);

}  // namespace tolvan::calendar
