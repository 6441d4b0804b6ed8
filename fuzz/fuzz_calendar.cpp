// The calendar reader on any bytes, as the assistant service (or whoever
// stands in for it) may send them: it must never crash or throw, every event
// it keeps must have the form the page and the reminders rely on, and that
// form must read back as the same event.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calendar/event.h"
#include "util/json.h"

using namespace tolvan;

namespace {

const calendar::MeetingHosts kHosts{"meet.corvath.example", "corvath-meet.example"};

void check(bool holds) {
    if (!holds) std::abort();
}

void check_event(const calendar::CalendarEvent& event) {
    check(event.platform == (event.join_url ? calendar::platform_from_link(*event.join_url, kHosts)
                                            : calendar::kPlatformOther));

    std::string text;
    calendar::write_calendar_event(text, event);
    auto record = util::json::parse_record(text);
    check(record.ok() && record->is_object() && record->size() == 7);
    const char* keys[] = {"id", "title", "start", "end", "joinUrl", "platform", "attendees"};
    std::size_t i = 0;
    for (auto it = record->begin(); it != record->end(); ++it, ++i) check(it.key() == keys[i]);
    check(util::json::write_compact(*record) == text);
    check(util::json::write_compact(calendar::calendar_event_to_record(event)) == text);

    // The written form is itself a readable element: the same id, title,
    // times and attendees (its "joinUrl" is not one of the link keys).
    auto again = calendar::parse_calendar_event(util::json::Value::parse(text), kHosts);
    check(again.has_value());
    check(again->id == event.id && again->title == event.title && again->start == event.start &&
          again->end == event.end && again->attendees == event.attendees);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // A body that is not JSON reaches the reader as null.
    auto parsed = util::json::parse_value(body);
    const util::json::Value reply = parsed ? std::move(*parsed) : util::json::Value(nullptr);

    const auto events = calendar::events_from_reply(reply, kHosts);
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) check(!(events[i].start < events[i - 1].start));
        check_event(events[i]);
    }
    const std::string list = calendar::write_calendar_events(events);
    auto list_value = util::json::parse_value(list);
    check(list_value.ok() && list_value->is_array() && list_value->size() == events.size());
    // The page's reply: the same records in the same order, written the same.
    check(util::json::write_compact(calendar::calendar_events_to_record(events)) == list);

    // Every element on its own, including those the list does not reach.
    if (reply.is_object()) {
        for (const auto& [key, member] : reply.items()) {
            if (auto event = calendar::parse_calendar_event(member, kHosts)) check_event(*event);
            calendar::parse_attendees(member);
        }
    }
    return 0;
}
