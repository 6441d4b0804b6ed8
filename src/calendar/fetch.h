// The one request of the calendar: the user's calls of the coming day from
// Corvath's assistant service, through the wrapped call (privacy guard and
// network log).
#pragma once

#include <string>
#include <vector>

#include "calendar/event.h"
#include "netlog/api_error.h"
#include "netlog/net_log.h"
#include "state/build_config.h"

namespace tolvan::calendar {

// "<calendar base>/api/intelligence/calendar/upcoming?days=1&limit=25": one day
// ahead, at most 25 events (how many come back is not checked).
std::string upcoming_events_url(const std::string& calendar_base_url);

// GET of that address with the access token as bearer, declaring no body and
// no audio (so the guard never refuses it; it logs the request and its reply's
// status). A transport failure is the Http error, a status outside 2xx the
// Status error; any 2xx reply gives the events it holds (events_from_reply),
// sorted by start, possibly none. Blocks: run it on the blocking pool.
netlog::ApiResult<std::vector<CalendarEvent>> fetch_upcoming_events(netlog::NetLog& net_log,
                                                                    const state::BuildConfig& config,
                                                                    const std::string& access_token);

}  // namespace tolvan::calendar
