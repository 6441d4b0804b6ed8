/*
 * Builds the address of the upcoming-events request and fetches it through netlog::api_call with
 * the token as bearer. A successful reply becomes sorted events, with meeting hosts taken from the
 * build settings.
 */
#include "calendar/fetch.h"

#include "netlog/api_call.h"

namespace tolvan::calendar {

std::string upcoming_events_url(const std::string& calendar_base_url) {
    return calendar_base_url + "/api/intelligence/calendar/upcoming?days=1&limit=25";
}

netlog::ApiResult<std::vector<CalendarEvent>> fetch_upcoming_events(netlog::NetLog& net_log,
                                                                    const state::BuildConfig& config,
                                                                    const std::string& access_token) {
    netlog::ApiRequest request;
    request.method = "GET";
    request.url = upcoming_events_url(config.calendar_base_url);
    // A size of zero and an empty content type declare that the request carries no body.
    request.declared_size = 0;
    request.declared_content_type = "";
    request.allowed = false;
    request.bearer = access_token;
    auto reply = netlog::api_call(net_log, request);
    // A failed call's error is moved out and returned unchanged, with no events.
    if (!reply) return std::move(reply).error();
    return events_from_reply(*reply, MeetingHosts::from_config(config));
}

}  // namespace tolvan::calendar
