// The hand-over of a finished meeting to Corvath: its details, the recording
// consent and the cleaned transcript go to the meetings service as one JSON
// document (never the recordings). Corvath answers with its own id and a link,
// which the record keeps; the meeting becomes "sent" and its recordings are
// removed unless the user keeps them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/store.h"
#include "state/identity.h"
#include "state/settings.h"
#include "util/error.h"
#include "util/json.h"
#include "util/runtime.h"

namespace tolvan::state {
class AppState;
}

namespace tolvan::meeting {

inline constexpr std::string_view kUploadConnector = "meetings/desktop";
inline constexpr std::string_view kUploadPath = "/api/desktop/meetings";

// One transcript line as Corvath receives it.
struct TranscriptLine {
    std::string channel;                         // the segment's speaker as stored ("me", "others")
    std::optional<double> end;                   // none when not finite
    std::string speaker;                         // the user's display name for "me", else "Others"
    std::optional<std::string> speaker_zuno_id;  // the user's zunoId for "me", else none
    std::optional<double> start;                 // none when not finite
    std::string text;

    bool operator==(const TranscriptLine&) const = default;
};

// The upload's body.
struct MeetingUpload {
    util::json::Value attendees;  // attendees_to_json_value
    std::optional<std::string> calendar_event_id;
    std::string client_meeting_id;  // the meeting's id
    std::string connector;          // always "meetings/desktop"
    util::json::Value consent;      // consent_to_json_value
    std::optional<std::string> ended_at;
    state::Mode mode = state::Mode::Private;
    std::optional<std::string> org;  // the identity's orgSlug
    std::string platform;
    std::string started_at;
    std::string title;
    std::vector<TranscriptLine> transcript;
    std::string transcript_engine;
};

// The name the user's own lines carry: the identity's name when it has one
// (an empty one included), else its email, else "Me".
std::string upload_display_name(const state::Identity& identity);

// One segment as a line: a segment whose speaker is exactly "me" is the user's
// (display name and zunoId), every other one is "Others" with no zunoId.
TranscriptLine transcript_line(const Segment& segment, const std::string& display_name, const std::string& zuno_id);

// The body for a meeting sent by the signed-in user.
MeetingUpload build_meeting_upload(const LocalMeeting& meeting, const state::Identity& identity);

// The body as a free JSON value: every object's members in ascending byte
// order of the key, absent values and non-finite times as null.
util::json::Value transcript_line_to_json_value(const TranscriptLine& line);
util::json::Value meeting_upload_to_json_value(const MeetingUpload& upload);

// The body's text on the wire: compact, times in their shortest exact form.
std::string write_meeting_upload(const MeetingUpload& upload);

// What a 2xx reply gives the record: remoteId is the text "id" of the member
// "data" (the empty text when that is no text), remoteUrl its text "url"
// (absent when that is no text). Both replace the earlier values.
void take_remote_ids(LocalMeeting& meeting, const util::json::Value& reply);

// Sends the meeting (as loaded by the pipeline's run, saved "sending") to
// Corvath with the signed-in user's token and identity. On success the record
// holds the remote id and link and the status "sent" and has been saved, and
// its recordings are removed unless `keep_audio` is set or the transcript is
// empty (a transcript with no line may be the trace of a failure upstream, so
// the audio stays for a later run). Nothing is saved by a failed upload. The
// error texts: the token's, "not signed in", the HTTP client's, "<status>:
// <the reply's error member as compact JSON>", or the operating system's for
// the save.
util::Task<Result<void>> upload_meeting(util::Runtime& rt, state::AppState& app_state, LocalMeeting& meeting,
                                        bool keep_audio);

}  // namespace tolvan::meeting
