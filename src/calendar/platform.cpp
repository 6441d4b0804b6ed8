/*
 * Classifies join links by substring tests on the lowered link, and builds the two Corvath Meet
 * host names from the build settings.
 */
#include "calendar/platform.h"

#include "util/text.h"
#include "util/url.h"

namespace tolvan::calendar {

MeetingHosts MeetingHosts::from_config(const state::BuildConfig& config) {
    MeetingHosts hosts;
    if (auto url = util::parse_url(config.meetings_base_url)) hosts.service_host = url->host;
    hosts.second_host = util::to_lower(config.meetings_second_host);
    return hosts;
}

std::string_view platform_from_link(std::string_view link, const MeetingHosts& hosts) {
    const std::string lowered = util::to_lower(link);
    const auto has = [&lowered](std::string_view part) {
        // The empty check is needed because find("") succeeds at position 0, which would make an
        // unset host match every link.
        return !part.empty() && lowered.find(part) != std::string::npos;
    };
    // Order decides ties: a Teams link whose query happens to contain "zoom.us" is classed as
    // zoom, since the first match wins.
    if (has("zoom.us")) return kPlatformZoom;
    if (has("teams.microsoft") || has("teams.live")) return kPlatformTeams;
    if (has("meet.google")) return kPlatformMeet;
    if (has(hosts.service_host) || has(hosts.second_host)) return kPlatformCorvathMeet;
    if (has("webex")) return kPlatformWebex;
    return kPlatformOther;
}

}  // namespace tolvan::calendar
