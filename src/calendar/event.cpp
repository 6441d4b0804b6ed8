/*
 * Reads calendar events out of loosely shaped JSON replies and writes them back in one fixed JSON
 * form. events_from_reply finds the event array, then parse_calendar_event turns each element into
 * a CalendarEvent by trying lists of alternative keys through one text getter. When no link key
 * gives a text, it scans the location and description for a join link whose platform is known.
 * Unusable elements are skipped, and the rest are stably sorted by start. calendar_event_to_record
 * builds one record per event, and both the compact text writer and the array form reuse it.
 */
#include "calendar/event.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "util/text.h"

namespace tolvan::calendar {
namespace {

using nlohmann::json;

// Keys are tried in array order, so an element holding both "id" and "event_id" takes "id".
constexpr std::array<const char*, 4> kIdKeys{"id", "event_id", "eventId", "google_event_id"};
constexpr std::array<const char*, 3> kStartKeys{"start", "start_time", "startTime"};
constexpr std::array<const char*, 3> kEndKeys{"end", "end_time", "endTime"};
constexpr std::array<const char*, 3> kTitleKeys{"summary", "title", "subject"};
constexpr std::array<const char*, 5> kLinkKeys{"hangoutLink", "hangout_link", "meeting_url", "meetingUrl",
                                               "conference_url"};

constexpr std::string_view kDefaultTitle = "Meeting";

// The member `key` of an object, or nullptr (a value that is not an object has
// no members).
const json* member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const json& value, const char* key) {
    const json* m = member(value, key);
    // Returns a pointer into the JSON value itself, valid only as long as that value lives.
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// The text getter: a text as it is; an object's "dateTime" text, else its
// "date" text (the form calendars give times in); nothing otherwise.
const std::string* text_of(const json& element, const char* key) {
    // A key that holds a number, an array or null gives nothing, so first_text moves on to the
    // next key.
    const json* m = member(element, key);
    if (!m) return nullptr;
    if (m->is_string()) return &m->get_ref<const std::string&>();
    if (m->is_object()) {
        // dateTime wins over date: an object with both gives the dateTime text.
        if (const std::string* t = text_member(*m, "dateTime")) return t;
        return text_member(*m, "date");
    }
    return nullptr;
}

template <std::size_t N>
const std::string* first_text(const json& element, const std::array<const char*, N>& keys) {
    // Only a text stops the search, even an empty or unparsable one; this is why an unreadable
    // "start" drops the event instead of falling back to "startTime".
    for (const char* key : keys) {
        if (const std::string* t = text_of(element, key)) return t;
    }
    return nullptr;
}

// Quotes and angle brackets count as cuts so that a link written inside "..." or <...> comes out
// without them.
bool is_link_cut(char32_t c) { return util::is_white_space(c) || c == U'"' || c == U'<' || c == U'>'; }

// The first meeting link in the event's free text, for replies that carry no
// link field: invitations paste the join link into the location or the
// description, often next to other links and followed by punctuation.
std::optional<std::string> scan_for_link(const json& element, const MeetingHosts& hosts) {
    std::string text;
    if (const std::string* location = text_of(element, "location")) text = *location;
    // The space keeps the end of the location and the start of the description from joining into
    // one piece.
    text += ' ';
    if (const std::string* description = text_of(element, "description")) text += *description;

    for (std::string_view piece : util::split_if(text, is_link_cut)) {
        // Only https pieces with a known platform count, so an ordinary https page listed before
        // the meeting link is passed over.
        if (!piece.starts_with("https://")) continue;
        if (platform_from_link(piece, hosts) == kPlatformOther) continue;
        while (!piece.empty()) {
            const char last = piece.back();
            if (last != ',' && last != '.' && last != ';' && last != ')') break;
            piece.remove_suffix(1);
        }
        return std::string(piece);
    }
    return std::nullopt;
}

std::optional<util::Timestamp> read_time(const std::string* text) {
    // A null pointer means no key gave a text, which is handled the same as an unreadable time.
    if (!text) return std::nullopt;
    return util::parse_rfc3339(*text);
}

// The reply's event array, by the first of its three places that holds one.
const json* event_array(const json& reply) {
    // An "events" member that is not an array falls through to the next place, and a reply with
    // both "events" and "results" arrays uses "events".
    if (const json* events = member(reply, "events"); events && events->is_array()) return events;
    if (const json* data = member(reply, "data"); data && data->is_object()) {
        if (const json* events = member(*data, "events"); events && events->is_array()) return events;
    }
    if (const json* results = member(reply, "results"); results && results->is_array()) return results;
    return nullptr;
}

template <class J>
J optional_time(const std::optional<util::Timestamp>& t) {
    // An absent time is written as JSON null.
    return t ? J(util::format_calendar_time(*t)) : J(nullptr);
}

}  // namespace

std::vector<meeting::Attendee> parse_attendees(const json& list) {
    std::vector<meeting::Attendee> attendees;
    // Anything but an array, such as an object or null, gives an empty list.
    if (!list.is_array()) return attendees;
    for (const json& element : list) {
        meeting::Attendee attendee;
        // An object's "email" text comes first, and a bare text element is itself the address; any
        // other element, such as an object without a text email, is skipped.
        if (const std::string* email = text_member(element, "email")) {
            attendee.email = *email;
        } else if (element.is_string()) {
            attendee.email = element.get_ref<const std::string&>();
        } else {
            continue;
        }
        // displayName wins over name, and when neither is a text the name stays unset.
        if (const std::string* name = text_member(element, "displayName")) {
            attendee.name = *name;
        } else if (const std::string* other = text_member(element, "name")) {
            attendee.name = *other;
        }
        attendees.push_back(std::move(attendee));
    }
    return attendees;
}

std::optional<CalendarEvent> parse_calendar_event(const json& element, const MeetingHosts& hosts) {
    if (!element.is_object()) return std::nullopt;

    // Id and start are the only required fields; if either is missing, or the start is unreadable,
    // the element is dropped.
    const std::string* id = first_text(element, kIdKeys);
    if (!id) return std::nullopt;
    const auto start = read_time(first_text(element, kStartKeys));
    if (!start) return std::nullopt;

    CalendarEvent event;
    event.id = *id;
    event.start = *start;
    // A missing or unreadable end leaves end empty but keeps the event.
    event.end = read_time(first_text(element, kEndKeys));
    const std::string* title = first_text(element, kTitleKeys);
    event.title = title ? *title : std::string(kDefaultTitle);
    // A link key holding an empty text still wins and prevents the scan; the platform of "" then
    // comes out as other.
    if (const std::string* link = first_text(element, kLinkKeys)) {
        event.join_url = *link;
    } else {
        event.join_url = scan_for_link(element, hosts);
    }
    // The platform always comes from the final link, whether a key or the scan supplied it.
    event.platform = event.join_url ? std::string(platform_from_link(*event.join_url, hosts))
                                    : std::string(kPlatformOther);
    if (const json* attendees = member(element, "attendees")) event.attendees = parse_attendees(*attendees);
    return event;
}

std::vector<CalendarEvent> events_from_reply(const json& reply, const MeetingHosts& hosts) {
    std::vector<CalendarEvent> events;
    const json* list = event_array(reply);
    if (!list) return events;
    for (const json& element : *list) {
        if (auto event = parse_calendar_event(element, hosts)) events.push_back(std::move(*event));
    }
    // stable_sort keeps the reply's order among equal starts, so two events both starting at 09:00
    // stay as the reply listed them.
    std::stable_sort(events.begin(), events.end(),
                     [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
    return events;
}

util::json::Record calendar_event_to_record(const CalendarEvent& event) {
    util::json::Record o = util::json::Record::object();
    o["id"] = event.id;
    o["title"] = event.title;
    o["start"] = util::format_calendar_time(event.start);
    o["end"] = optional_time<util::json::Record>(event.end);
    o["joinUrl"] = util::json::optional_text(event.join_url);
    o["platform"] = event.platform;
    meeting::write_attendees_json(o, event.attendees);
    return o;
}

void write_calendar_event(std::string& out, const CalendarEvent& event) {
    // Appends instead of returning a string, so write_calendar_events can build the whole array in
    // one buffer.
    out += util::json::write_compact(calendar_event_to_record(event));
}

std::string write_calendar_events(const std::vector<CalendarEvent>& events) {
    std::string out = "[";
    // A comma goes before every event except the first, and an empty list gives "[]".
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) out += ',';
        write_calendar_event(out, events[i]);
    }
    out += ']';
    return out;
}

util::json::Record calendar_events_to_record(const std::vector<CalendarEvent>& events) {
    util::json::Record list = util::json::Record::array();
    for (const auto& event : events) list.push_back(calendar_event_to_record(event));
    return list;
}

}  // namespace tolvan::calendar
