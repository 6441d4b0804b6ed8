/*
 * Replies the calendar's coming events: a valid access token first, then the fetch on the
 * runtime's blocking pool, then the list turned into one record.
 */
#include "commands/upcoming_events.h"

#include "calendar/fetch.h"
#include "state/token_store.h"

namespace tolvan::commands {

util::Task<Result<util::json::Record>> upcoming_events(state::AppState& app, util::Runtime& rt) {
    Result<std::string> token = co_await state::valid_access_token(app, rt);
    if (!token) co_return Error(token.error().full_text());

    auto fetched = co_await rt.blocking(
        [&] { return calendar::fetch_upcoming_events(app.net_log, app.config, token.value()); });
    if (!fetched) co_return Error(fetched.error().full_text());
    auto& events = fetched.value();
    // The fetch nests two results; the outer error and the inner ApiError each become the reply's
    // text.
    if (!events) co_return Error(netlog::api_error_to_string(std::move(events).error()));
    co_return calendar::calendar_events_to_record(*events);
}

}  // namespace tolvan::commands
