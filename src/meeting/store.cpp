/*
 * Stores each meeting as a JSON record in a folder named by its canonical UUID under the meetings
 * folder. Reading parses the bytes, then walks each object's members with readers that check types
 * and mark which required members appeared; the first problem found is returned as the error.
 * Unknown members are ignored. Writing builds the same shape either as a Record (written pretty to
 * the file or compact) or as a Value for the page. Loading checks the id both as the folder name
 * and inside the record, and saving writes the file atomically into a private folder.
 */
#include "meeting/store.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "util/private_files.h"
#include "util/uuid.h"

namespace tolvan::meeting {

namespace {

using util::json::Record;
using util::json::Value;

// Indexed by MeetingStatus's numeric value, so this order must match the enum's declaration.
// status_text and status_from_text both depend on it.
constexpr std::string_view kStatusTexts[] = {"recording", "transcribing", "sending", "sent",
                                             "failed"};

// ---- Field readers ------------------------------------------------------------

Error missing(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }

Result<std::string> read_text(const Value& v) {
    if (!v.is_string()) {
        // Only a JSON string is accepted; a number or null fails with a message naming "a string".
        return util::json::invalid_type(v, "a string");
    }
    return v.get<std::string>();
}

// Null (or a missing key, which the caller leaves alone) means absent.
Result<std::optional<std::string>> read_optional_text(const Value& v) {
    // A null member clears the field, just as a missing member leaves it absent.
    if (v.is_null()) {
        return std::optional<std::string>();
    }
    auto text = read_text(v);
    if (!text) {
        return text.error();
    }
    return std::optional<std::string>(std::move(*text));
}

// Any JSON number; integers are read as their 64-bit float value.
Result<double> read_number(const Value& v) {
    if (!v.is_number()) {
        return util::json::invalid_type(v, "f64");
    }
    // Integers are converted to double, so values above 2^53 may lose precision.
    return v.get<double>();
}

Result<bool> read_bool(const Value& v) {
    if (!v.is_boolean()) {
        return util::json::invalid_type(v, "a boolean");
    }
    return v.get<bool>();
}

// Sets `field` from the member's value with `reader` and marks it as seen.
template <typename T, typename Reader>
bool take(const Value& v, T& field, Reader reader, Error& error, bool* seen = nullptr) {
    // On failure the field keeps its old value and `error` holds the reader's error. `seen` is set
    // only on success, so a required member of the wrong type reports its type, not "missing".
    auto r = reader(v);
    if (!r) {
        error = r.error();
        return false;
    }
    field = std::move(*r);
    if (seen) {
        *seen = true;
    }
    return true;
}

Result<Attendee> read_attendee(const Value& v) {
    if (!v.is_object()) {
        return util::json::invalid_type(v, "struct Attendee");
    }
    Attendee a;
    bool has_email = false;
    Error error;
    // Members are visited in the object's order, and unknown keys are skipped without error.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const auto& key = it.key();
        if (key == "email") {
            if (!take(*it, a.email, read_text, error, &has_email)) return error;
        } else if (key == "name") {
            if (!take(*it, a.name, read_optional_text, error)) return error;
        }
    }
    // email is required; name may be missing or null, and both leave it absent.
    if (!has_email) {
        return missing("email");
    }
    return a;
}

Result<std::vector<Attendee>> read_attendees(const Value& v) {
    if (!v.is_array()) {
        return util::json::invalid_type(v, "a sequence");
    }
    std::vector<Attendee> list;
    list.reserve(v.size());
    for (const auto& element : v) {
        auto a = read_attendee(element);
        if (!a) return a.error();
        list.push_back(std::move(*a));
    }
    return list;
}

Result<Consent> read_consent(const Value& v) {
    if (!v.is_object()) {
        return util::json::invalid_type(v, "struct Consent");
    }
    Consent c;
    // Each seen slot matches the same position in `keys` below, so both must change together.
    bool seen[5] = {};
    Error error;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const auto& key = it.key();
        bool good = true;
        if (key == "noticeVersion") {
            good = take(*it, c.notice_version, read_text, error, &seen[0]);
        } else if (key == "notice") {
            good = take(*it, c.notice, read_text, error, &seen[1]);
        } else if (key == "confirmedAt") {
            good = take(*it, c.confirmed_at, read_text, error, &seen[2]);
        } else if (key == "method") {
            good = take(*it, c.method, read_text, error, &seen[3]);
        } else if (key == "announced") {
            good = take(*it, c.announced, read_bool, error, &seen[4]);
        }
        // The first bad member ends the read before the missing-member check. For {"notice": 1}
        // the error is about notice's type, not the missing noticeVersion.
        if (!good) return error;
    }
    constexpr std::string_view keys[5] = {"noticeVersion", "notice", "confirmedAt", "method",
                                          "announced"};
    for (int i = 0; i < 5; ++i) {
        // Missing members are reported in keys order. With only notice and method present, the
        // error names noticeVersion.
        if (!seen[i]) return missing(keys[i]);
    }
    return c;
}

Result<Segment> read_segment(const Value& v) {
    if (!v.is_object()) {
        return util::json::invalid_type(v, "struct Segment");
    }
    Segment s;
    bool seen[4] = {};
    Error error;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const auto& key = it.key();
        bool good = true;
        if (key == "speaker") {
            good = take(*it, s.speaker, read_text, error, &seen[0]);
        } else if (key == "start") {
            // start and end accept any JSON number, integer or not.
            good = take(*it, s.start, read_number, error, &seen[1]);
        } else if (key == "end") {
            good = take(*it, s.end, read_number, error, &seen[2]);
        } else if (key == "text") {
            good = take(*it, s.text, read_text, error, &seen[3]);
        }
        if (!good) return error;
    }
    constexpr std::string_view keys[4] = {"speaker", "start", "end", "text"};
    for (int i = 0; i < 4; ++i) {
        if (!seen[i]) return missing(keys[i]);
    }
    return s;
}

Result<std::vector<Segment>> read_transcript(const Value& v) {
    if (!v.is_array()) {
        return util::json::invalid_type(v, "a sequence");
    }
    std::vector<Segment> list;
    list.reserve(v.size());
    for (const auto& element : v) {
        auto s = read_segment(element);
        if (!s) return s.error();
        list.push_back(std::move(*s));
    }
    return list;
}

Result<state::Mode> read_mode(const Value& v) {
    if (!v.is_string()) {
        return util::json::invalid_type(v, "`private` or `standard`");
    }
    if (auto mode = state::mode_from_text(v.get_ref<const std::string&>())) {
        return *mode;
    }
    // The unknown text is made valid UTF-8 before it goes into the message.
    return Error("unknown variant `" + util::json::to_valid_utf8(v.get_ref<const std::string&>()) +
                 "`, expected `private` or `standard`");
}

Result<MeetingStatus> read_status(const Value& v) {
    constexpr std::string_view expected =
        "one of `recording`, `transcribing`, `sending`, `sent`, `failed`";
    if (!v.is_string()) {
        return util::json::invalid_type(v, expected);
    }
    // Matching is exact and case-sensitive, so "Sent" is an unknown variant.
    if (auto status = status_from_text(v.get_ref<const std::string&>())) {
        return *status;
    }
    return Error("unknown variant `" + util::json::to_valid_utf8(v.get_ref<const std::string&>()) +
                 "`, expected " + std::string(expected));
}

Result<LocalMeeting> read_meeting_value(const Value& v) {
    if (!v.is_object()) {
        return util::json::invalid_type(v, "struct LocalMeeting");
    }
    LocalMeeting m;
    // The required members, in declared order.
    enum { kId, kTitle, kPlatform, kAttendees, kStartedAt, kMode, kConsent, kStatus, kRequired };
    bool seen[kRequired] = {};
    Error error;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const auto& key = it.key();
        const Value& value = *it;
        bool good = true;
        if (key == "id") {
            good = take(value, m.id, read_text, error, &seen[kId]);
        } else if (key == "title") {
            good = take(value, m.title, read_text, error, &seen[kTitle]);
        } else if (key == "calendarEventId") {
            // Optional members have no seen flag, so an absent one keeps LocalMeeting's default
            // value.
            good = take(value, m.calendar_event_id, read_optional_text, error);
        } else if (key == "platform") {
            good = take(value, m.platform, read_text, error, &seen[kPlatform]);
        } else if (key == "attendees") {
            good = take(value, m.attendees, read_attendees, error, &seen[kAttendees]);
        } else if (key == "startedAt") {
            good = take(value, m.started_at, read_text, error, &seen[kStartedAt]);
        } else if (key == "endedAt") {
            good = take(value, m.ended_at, read_optional_text, error);
        } else if (key == "mode") {
            good = take(value, m.mode, read_mode, error, &seen[kMode]);
        } else if (key == "consent") {
            good = take(value, m.consent, read_consent, error, &seen[kConsent]);
        } else if (key == "status") {
            good = take(value, m.status, read_status, error, &seen[kStatus]);
        } else if (key == "transcript") {
            // transcript and transcriptEngine are optional; a record without them reads as having
            // none.
            good = take(value, m.transcript, read_transcript, error);
        } else if (key == "transcriptEngine") {
            good = take(value, m.transcript_engine, read_text, error);
        } else if (key == "remoteId") {
            good = take(value, m.remote_id, read_optional_text, error);
        } else if (key == "remoteUrl") {
            good = take(value, m.remote_url, read_optional_text, error);
        } else if (key == "error") {
            good = take(value, m.error, read_optional_text, error);
        }
        if (!good) return error;
    }
    constexpr std::string_view keys[kRequired] = {"id",        "title", "platform", "attendees",
                                                  "startedAt", "mode",  "consent",  "status"};
    for (int i = 0; i < kRequired; ++i) {
        if (!seen[i]) return missing(keys[i]);
    }
    return m;
}

// ---- Writers ------------------------------------------------------------------

Record attendees_record(const std::vector<Attendee>& attendees) {
    Record list = Record::array();
    for (const auto& a : attendees) {
        Record o = Record::object();
        o["email"] = a.email;
        // A missing name is written as null, which read_optional_text reads back as absent.
        o["name"] = util::json::optional_text(a.name);
        list.push_back(std::move(o));
    }
    return list;
}

Record consent_record(const Consent& c) {
    Record o = Record::object();
    o["noticeVersion"] = c.notice_version;
    o["notice"] = c.notice;
    o["confirmedAt"] = c.confirmed_at;
    o["method"] = c.method;
    o["announced"] = c.announced;
    return o;
}

template <typename J>
J segments(const std::vector<Segment>& transcript) {
    // One template serves both Record and Value, so the file and the page get the same segment
    // shape.
    J list = J::array();
    for (const auto& s : transcript) {
        J o = J::object();
        o["speaker"] = s.speaker;
        o["start"] = s.start;
        o["end"] = s.end;
        o["text"] = s.text;
        list.push_back(std::move(o));
    }
    return list;
}

std::filesystem::path meeting_dir(const std::filesystem::path& meetings_dir, std::string_view id) {
    return meetings_dir / std::string(id);
}

}  // namespace

std::string_view status_text(MeetingStatus status) {
    // The enum's numeric value picks the text from the table.
    return kStatusTexts[static_cast<std::size_t>(status)];
}

std::optional<MeetingStatus> status_from_text(std::string_view text) {
    // A linear search over the five texts, comparing bytes exactly.
    for (std::size_t i = 0; i < std::size(kStatusTexts); ++i) {
        if (text == kStatusTexts[i]) {
            return static_cast<MeetingStatus>(i);
        }
    }
    return std::nullopt;
}

// Only canonical UUIDs are accepted, so an id can never name a path outside its own folder.
bool is_meeting_id(std::string_view id) { return util::is_canonical_uuid(id); }

Record meeting_to_record(const LocalMeeting& m) {
    Record o = Record::object();
    // Writes every member the reader accepts, optional ones as null when absent, so a saved record
    // reads back the same.
    o["id"] = m.id;
    o["title"] = m.title;
    o["calendarEventId"] = util::json::optional_text(m.calendar_event_id);
    o["platform"] = m.platform;
    write_attendees_json(o, m.attendees);
    o["startedAt"] = m.started_at;
    o["endedAt"] = util::json::optional_text(m.ended_at);
    o["mode"] = std::string(state::mode_text(m.mode));
    o["consent"] = consent_record(m.consent);
    o["status"] = std::string(status_text(m.status));
    o["transcript"] = segments<Record>(m.transcript);
    o["transcriptEngine"] = m.transcript_engine;
    o["remoteId"] = util::json::optional_text(m.remote_id);
    o["remoteUrl"] = util::json::optional_text(m.remote_url);
    o["error"] = util::json::optional_text(m.error);
    return o;
}

std::string write_meeting_compact(const LocalMeeting& meeting) {
    // Same content as the file form, but on one line.
    return util::json::write_compact(meeting_to_record(meeting));
}

std::string write_meeting_file(const LocalMeeting& meeting) {
    return util::json::write_pretty(meeting_to_record(meeting));
}

Value meeting_to_json_value(const LocalMeeting& m) {
    // Same members as meeting_to_record, built as a Value for the page instead.
    Value o = Value::object();
    o["id"] = m.id;
    o["title"] = m.title;
    o["calendarEventId"] = util::json::optional_text_value(m.calendar_event_id);
    o["platform"] = m.platform;
    o["attendees"] = attendees_to_json_value(m.attendees);
    o["startedAt"] = m.started_at;
    o["endedAt"] = util::json::optional_text_value(m.ended_at);
    write_mode_json_value(o, m.mode);
    o["consent"] = consent_to_json_value(m.consent);
    o["status"] = std::string(status_text(m.status));
    o["transcript"] = segments<Value>(m.transcript);
    o["transcriptEngine"] = m.transcript_engine;
    o["remoteId"] = util::json::optional_text_value(m.remote_id);
    o["remoteUrl"] = util::json::optional_text_value(m.remote_url);
    o["error"] = util::json::optional_text_value(m.error);
    return o;
}

Value attendees_to_json_value(const std::vector<Attendee>& attendees) {
    Value list = Value::array();
    for (const auto& a : attendees) {
        Value o = Value::object();
        o["email"] = a.email;
        o["name"] = util::json::optional_text_value(a.name);
        list.push_back(std::move(o));
    }
    return list;
}

Value consent_to_json_value(const Consent& c) {
    Value o = Value::object();
    o["noticeVersion"] = c.notice_version;
    o["notice"] = c.notice;
    o["confirmedAt"] = c.confirmed_at;
    o["method"] = c.method;
    o["announced"] = c.announced;
    return o;
}

void write_mode_json_value(Value& object, state::Mode mode) {
    object["mode"] = std::string(state::mode_text(mode));
}

void write_attendees_json(Record& object, const std::vector<Attendee>& attendees) {
    object["attendees"] = attendees_record(attendees);
}

Result<LocalMeeting> read_local_meeting(std::string_view bytes) {
    // A parse error is returned unchanged; the structural checks run only on parsed JSON.
    auto value = util::json::parse_value(bytes);
    if (!value) {
        return value.error();
    }
    return read_meeting_value(*value);
}

std::optional<LocalMeeting> load_meeting(const std::filesystem::path& meetings_dir,
                                         std::string_view id) {
    // The id is checked before it is joined to the folder path.
    if (!is_meeting_id(id)) {
        return std::nullopt;
    }
    auto bytes = util::read_regular_file(meeting_dir(meetings_dir, id) / kMeetingFileName);
    // Any read failure, including a missing file, means no meeting rather than an error.
    if (!bytes) {
        return std::nullopt;
    }
    auto meeting = read_local_meeting(*bytes);
    // A record that names another meeting is not this one (a copied folder, or a
    // record planted to point elsewhere).
    if (!meeting || meeting->id != id) {
        // A parse error and an id mismatch both yield nothing.
        return std::nullopt;
    }
    return std::move(*meeting);
}

Result<void> save_meeting(const std::filesystem::path& meetings_dir, const LocalMeeting& meeting) {
    // The same id check as loading, so a meeting is never saved under a path that loading would
    // refuse.
    if (!is_meeting_id(meeting.id)) {
        return Error("invalid meeting id");
    }
    const auto dir = meeting_dir(meetings_dir, meeting.id);
    if (auto made = util::create_private_dirs(dir); !made) {
        return made;
    }
    // The folder is made private first, then the pretty record is written atomically, so a reader
    // never sees half a file.
    return util::write_file_atomically(dir / kMeetingFileName, write_meeting_file(meeting));
}

std::vector<LocalMeeting> list_local_meetings(const std::filesystem::path& meetings_dir) {
    std::vector<LocalMeeting> list;
    // closedir runs when the handle goes out of scope, and a folder that cannot be opened gives an
    // empty list.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(meetings_dir.c_str()), ::closedir);
    if (!dir) {
        return list;
    }
    // readdir returns entries in no set order, and each one goes through load_meeting's checks.
    while (const dirent* entry = ::readdir(dir.get())) {
        // Names that are not canonical ids (".", "..", temporary files, other
        // UUID forms) are no meetings.
        if (auto meeting = load_meeting(meetings_dir, entry->d_name)) {
            list.push_back(std::move(*meeting));
        }
    }
    // Sorted newest first by byte comparison of startedAt. stable_sort keeps equal start times in
    // readdir order.
    std::stable_sort(list.begin(), list.end(), [](const LocalMeeting& a, const LocalMeeting& b) {
        return b.started_at < a.started_at;  // std::string compares bytes as unsigned
    });
    return list;
}

void delete_audio(const std::filesystem::path& meetings_dir, std::string_view id) {
    if (!is_meeting_id(id)) {
        // Only canonical ids reach the file system.
        return;
    }
    const auto dir = meeting_dir(meetings_dir, id);
    ::unlink((dir / kMicFileName).c_str());
    ::unlink((dir / kSystemFileName).c_str());
}

}  // namespace tolvan::meeting
