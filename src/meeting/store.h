// The meeting store: one folder per meeting under the meetings folder, named by
// the meeting's id, holding meeting.json and the two recordings. The store keeps
// nothing between calls and holds no lock; callers order the writes of a meeting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/settings.h"
#include "util/error.h"
#include "util/json.h"

namespace tolvan::meeting {

struct Attendee {
    std::string email;
    std::optional<std::string> name;

    bool operator==(const Attendee&) const = default;
};

// The recording consent the user confirmed.
struct Consent {
    std::string notice_version;
    std::string notice;
    std::string confirmed_at;
    std::string method;
    bool announced = false;

    bool operator==(const Consent&) const = default;
};

// One transcript line: "me" (microphone) or "others" (system audio), seconds
// from the start of the track, the text.
struct Segment {
    std::string speaker;
    double start = 0;
    double end = 0;
    std::string text;

    bool operator==(const Segment&) const = default;
};

enum class MeetingStatus { Recording, Transcribing, Sending, Sent, Failed };

// "recording", "transcribing", "sending", "sent", "failed".
std::string_view status_text(MeetingStatus status);
std::optional<MeetingStatus> status_from_text(std::string_view text);

// One meeting's record; its JSON form has these 15 members in this order.
struct LocalMeeting {
    std::string id;  // canonical lower-case hyphenated UUID; names the folder
    std::string title;
    std::optional<std::string> calendar_event_id;
    std::string platform;
    std::vector<Attendee> attendees;
    std::string started_at;
    std::optional<std::string> ended_at;
    state::Mode mode = state::Mode::Private;
    Consent consent;
    MeetingStatus status = MeetingStatus::Recording;
    std::vector<Segment> transcript;
    std::string transcript_engine;
    std::optional<std::string> remote_id;
    std::optional<std::string> remote_url;
    std::optional<std::string> error;

    bool operator==(const LocalMeeting&) const = default;
};

inline constexpr std::string_view kMeetingFileName = "meeting.json";
inline constexpr std::string_view kMicFileName = "mic.wav";
inline constexpr std::string_view kSystemFileName = "system.wav";

// True only for a UUID in canonical text: 8-4-4-4-12 lower-case hexadecimal
// digits with hyphens. Nothing else is ever joined to the meetings folder, so an
// id cannot name a path outside it.
bool is_meeting_id(std::string_view id);

// ---- The record's JSON forms ----------------------------------------------

// The record with its 15 members in declared order (absent texts null).
util::json::Record meeting_to_record(const LocalMeeting& meeting);
// The compact text of that record, as the list_meetings reply carries it.
std::string write_meeting_compact(const LocalMeeting& meeting);
// The pretty text of meeting.json (no line break at the end).
std::string write_meeting_file(const LocalMeeting& meeting);
// The record as a free value (keys in byte order), as get_meeting replies it.
util::json::Value meeting_to_json_value(const LocalMeeting& meeting);

// [{"email", "name"}, ...] with name null when absent, in list order.
util::json::Value attendees_to_json_value(const std::vector<Attendee>& attendees);
// The five consent members (in byte order, as a free value).
util::json::Value consent_to_json_value(const Consent& consent);
// Adds the member "mode" ("private" or "standard") to a free object.
void write_mode_json_value(util::json::Value& object, state::Mode mode);
// Adds the member "attendees" (the array of {"email", "name"} objects, name null
// when absent) to a record being built in declared order; writing the record
// with util::json::write_compact then gives the compact member text.
void write_attendees_json(util::json::Record& object, const std::vector<Attendee>& attendees);

// ---- Reading -----------------------------------------------------------------

// Reads meeting.json's bytes: one JSON object, optionally surrounded by JSON
// white space. Unknown keys are skipped; a key given twice, a missing required
// key, a null where a text is required, a value of the wrong kind or an unknown
// status or mode text makes the record unreadable (the error says why).
Result<LocalMeeting> read_local_meeting(std::string_view bytes);

// ---- The store ------------------------------------------------------------------

// The meeting of that id, or none when the id is not a canonical meeting id, the
// record is missing or unreadable, or the record holds another id.
std::optional<LocalMeeting> load_meeting(const std::filesystem::path& meetings_dir,
                                         std::string_view id);

// Writes meetings/<id>/meeting.json whole, creating the folders (0700) first;
// the file (0600) replaces the old one only once it is complete on disk. An id
// that is not a canonical meeting id is refused before any path is made. The
// error text is the operating system's description of the failure.
Result<void> save_meeting(const std::filesystem::path& meetings_dir, const LocalMeeting& meeting);

// Every readable record whose folder is named by its own id, newest first by
// startedAt (byte order); records with equal times keep the folder's listing
// order. An unlistable folder gives an empty list.
std::vector<LocalMeeting> list_local_meetings(const std::filesystem::path& meetings_dir);

// Removes the meeting's mic.wav and system.wav; every failure is ignored, and an
// id that is not a canonical meeting id removes nothing.
void delete_audio(const std::filesystem::path& meetings_dir, std::string_view id);

}  // namespace tolvan::meeting
