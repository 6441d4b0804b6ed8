/*
 * Turns a stored meeting into the JSON upload body and sends it. build_meeting_upload maps the
 * record and the signed-in identity to a MeetingUpload, and transcript_line turns each segment
 * into a line. meeting_upload_to_json_value and write_meeting_upload render that body, and
 * upload_meeting posts it through the wrapped call. The "data" member of a 2xx reply feeds
 * take_remote_ids, after which the record is marked sent and saved, and its audio may be removed.
 * The token is fetched before the identity, and both are fetched before anything is built.
 */
#include "meeting/upload.h"

#include <cmath>
#include <cstdint>

#include "netlog/api_call.h"
#include "state/app_state.h"
#include "state/token_store.h"

namespace tolvan::meeting {

namespace {

constexpr std::string_view kOthersName = "Others";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kNotSignedIn = "not signed in";
constexpr std::string_view kDefaultOwnName = "Me";

// JSON has no NaN or infinity, so such a time becomes none here and null in the body; for example,
// an end of +inf is sent as null while 12.5 stays 12.5.
std::optional<double> finite_time(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

util::json::Value optional_number(const std::optional<double>& number) {
    return number ? util::json::Value(*number) : util::json::Value(nullptr);
}

}  // namespace

std::string upload_display_name(const state::Identity& identity) {
    if (identity.name) return *identity.name;
    if (identity.email) return *identity.email;
    return std::string(kDefaultOwnName);
}

TranscriptLine transcript_line(const Segment& segment, const std::string& display_name, const std::string& zuno_id) {
    // The comparison is exact: a speaker of "Me" or "" counts as others.
    const bool own = segment.speaker == "me";
    TranscriptLine line;
    line.channel = segment.speaker;
    line.end = finite_time(segment.end);
    line.speaker = own ? display_name : std::string(kOthersName);
    // Lines of others leave speaker_zuno_id empty, which the JSON form writes as null.
    if (own) line.speaker_zuno_id = zuno_id;
    line.start = finite_time(segment.start);
    line.text = segment.text;
    return line;
}

MeetingUpload build_meeting_upload(const LocalMeeting& meeting, const state::Identity& identity) {
    MeetingUpload upload;
    upload.attendees = attendees_to_json_value(meeting.attendees);
    upload.calendar_event_id = meeting.calendar_event_id;
    upload.client_meeting_id = meeting.id;
    upload.connector = std::string(kUploadConnector);
    upload.consent = consent_to_json_value(meeting.consent);
    upload.ended_at = meeting.ended_at;
    upload.mode = meeting.mode;
    upload.org = identity.org_slug;
    upload.platform = meeting.platform;
    upload.started_at = meeting.started_at;
    upload.title = meeting.title;
    // Worked out once for the whole transcript, since every own line carries the same name.
    const std::string display_name = upload_display_name(identity);
    upload.transcript.reserve(meeting.transcript.size());
    for (const auto& segment : meeting.transcript) {
        upload.transcript.push_back(transcript_line(segment, display_name, identity.zuno_id));
    }
    upload.transcript_engine = meeting.transcript_engine;
    return upload;
}

util::json::Value transcript_line_to_json_value(const TranscriptLine& line) {
    util::json::Value out = util::json::Value::object();
    out["channel"] = line.channel;
    out["end"] = optional_number(line.end);
    out["speaker"] = line.speaker;
    out["speakerZunoId"] = util::json::optional_text_value(line.speaker_zuno_id);
    out["start"] = optional_number(line.start);
    out["text"] = line.text;
    return out;
}

util::json::Value meeting_upload_to_json_value(const MeetingUpload& upload) {
    util::json::Value transcript = util::json::Value::array();
    for (const auto& line : upload.transcript) transcript.push_back(transcript_line_to_json_value(line));

    util::json::Value out = util::json::Value::object();
    out["attendees"] = upload.attendees;
    out["calendarEventId"] = util::json::optional_text_value(upload.calendar_event_id);
    out["clientMeetingId"] = upload.client_meeting_id;
    out["connector"] = upload.connector;
    out["consent"] = upload.consent;
    out["endedAt"] = util::json::optional_text_value(upload.ended_at);
    write_mode_json_value(out, upload.mode);
    out["org"] = util::json::optional_text_value(upload.org);
    out["platform"] = upload.platform;
    out["startedAt"] = upload.started_at;
    out["title"] = upload.title;
    out["transcript"] = std::move(transcript);
    out["transcriptEngine"] = upload.transcript_engine;
    return out;
}

std::string write_meeting_upload(const MeetingUpload& upload) {
    return util::json::write_compact(meeting_upload_to_json_value(upload));
}

// With the reply {"data":{"id":"m1","url":7}}, the record gets remoteId "m1" and no remoteUrl; a
// reply that is not an object, or whose data is not an object, yields the empty id and no link.
void take_remote_ids(LocalMeeting& meeting, const util::json::Value& reply) {
    const util::json::Value* data = nullptr;
    if (reply.is_object()) {
        auto it = reply.find("data");
        if (it != reply.end() && it->is_object()) data = &*it;
    }
    auto text_member = [&](const char* key) -> std::optional<std::string> {
        if (!data) return std::nullopt;
        auto it = data->find(key);
        if (it == data->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    meeting.remote_id = text_member("id").value_or(std::string());
    meeting.remote_url = text_member("url");
}

util::Task<Result<void>> upload_meeting(util::Runtime& rt, state::AppState& app_state, LocalMeeting& meeting,
                                        bool keep_audio) {
    Result<std::string> token = co_await state::valid_access_token(app_state, rt);
    if (!token) co_return token.error();
    std::optional<state::Identity> identity = co_await state::current_identity(app_state);
    // A token alone does not mean an identity is present, so its absence is checked separately.
    if (!identity) co_return Error(std::string(kNotSignedIn));

    netlog::ApiRequest request;
    request.method = "POST";
    request.url = app_state.config.meetings_base_url + std::string(kUploadPath);
    request.body = write_meeting_upload(build_meeting_upload(meeting, *identity));
    // JSON, never audio: the guard lets it pass in either mode and logs it.
    request.declared_size = request.body.size();
    request.declared_content_type = std::string(kJsonType);
    // The permission comes from the meeting's stored mode, not from the current settings.
    request.allowed = meeting.mode == state::Mode::Standard;
    request.headers.emplace_back("content-type", std::string(kJsonType));
    request.bearer = std::move(*token);

    // The lambda captures request and app_state by reference; request is passed to api_call as an
    // lvalue, so api_call receives a copy and this one stays intact.
    auto sent = co_await rt.blocking([&] { return netlog::api_call(app_state.net_log, request); });
    if (!sent) co_return sent.error();
    // sent has two layers: the outer result comes from running the blocking task, and the inner
    // ApiResult comes from the request itself.
    if (!*sent) co_return Error(sent->error().to_string());

    take_remote_ids(meeting, **sent);
    meeting.status = MeetingStatus::Sent;
    // The save precedes the audio removal, so a failed save returns with the recordings untouched
    // and the file on disk still holding the earlier record.
    if (auto saved = save_meeting(app_state.meetings_dir, meeting); !saved) co_return saved.error();
    if (!keep_audio && !meeting.transcript.empty()) delete_audio(app_state.meetings_dir, meeting.id);
    co_return ok();
}

}  // namespace tolvan::meeting
