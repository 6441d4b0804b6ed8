// The calendar reader: the user's upcoming calls as Corvath's assistant service
// lists them. The service's replies differ in shape from one version to the
// next, so the reader is tolerant: it finds the list in one of three places,
// reads each field under several keys, and leaves out an event it cannot use
// instead of failing the whole list. Its input is written by strangers: no
// reply, however odd, makes it fail or throw.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar/platform.h"
#include "meeting/store.h"
#include "util/json.h"
#include "util/time.h"

namespace tolvan::calendar {

// One upcoming call. Its JSON form has these seven members in this order.
struct CalendarEvent {
    std::string id;
    std::string title;                    // "Meeting" when the reply gives none
    util::Timestamp start;                // UTC
    std::optional<util::Timestamp> end;   // absent when not given or unreadable
    std::optional<std::string> join_url;  // as the reply gave it (an empty text counts)
    std::string platform;                 // platform_from_link of the link, "other" without one
    std::vector<meeting::Attendee> attendees;  // in reply order

    bool operator==(const CalendarEvent&) const = default;
};

// Reads one element of the reply's event list; none when it is not an object
// or has no usable id or start.
//
// Every field is read with one text getter: the member of a key when it is a
// text; when it is an object, that object's "dateTime" text, else its "date"
// text; otherwise nothing. A field tries its keys in order, the first that
// gives a text winning:
//   id       "id", "event_id", "eventId", "google_event_id"   (none: left out)
//   start    "start", "start_time", "startTime"               (none: left out)
//   end      "end", "end_time", "endTime"                     (none: absent)
//   title    "summary", "title", "subject"                    (none: "Meeting")
//   joinUrl  "hangoutLink", "hangout_link", "meeting_url", "meetingUrl",
//            "conference_url"                                 (none: the scan)
// Start and end must read as RFC 3339 date-times with a time of day and an
// offset (util::parse_rfc3339); a start that does not read leaves the element
// out without trying the other start keys, so all-day events (a bare date)
// are left out. Without a link key, the link is the first piece of
// "<location> <description>", cut at Unicode white space, '"', '<' and '>',
// that begins with "https://" and has a known platform, with every trailing
// ",", ".", ";" and ")" removed.
std::optional<CalendarEvent> parse_calendar_event(const nlohmann::json& element, const MeetingHosts& hosts);

// One attendee for each element with an address, in order: the element's
// "email" text, or the element itself when it is a text; the name from
// "displayName", else "name", when a text. Other elements are skipped.
std::vector<meeting::Attendee> parse_attendees(const nlohmann::json& list);

// The events of a calendar reply, sorted by start (equal starts keep the
// reply's order). The list is the reply's "events" array, else the "events"
// array of its "data" object, else its "results" array; any other reply (not
// an object, a bare array, null for a body that is not JSON) gives none.
std::vector<CalendarEvent> events_from_reply(const nlohmann::json& reply, const MeetingHosts& hosts);

// The JSON form: id, title, start, end, joinUrl, platform, attendees in this
// order; times in UTC ending in "Z" (util::format_calendar_time); an absent
// end or link as null; attendees as {"email", "name"} with name null when absent.
util::json::Record calendar_event_to_record(const CalendarEvent& event);

// The compact text of that form, appended to `out`.
void write_calendar_event(std::string& out, const CalendarEvent& event);

// "[", each event's compact form with "," between them, "]".
std::string write_calendar_events(const std::vector<CalendarEvent>& events);

// The list as one JSON array of those records, for the page's reply.
util::json::Record calendar_events_to_record(const std::vector<CalendarEvent>& events);

}  // namespace tolvan::calendar
