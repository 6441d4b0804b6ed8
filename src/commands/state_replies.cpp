/*
 * Builds the page's get_state and get_meeting replies. get_state awaits the signed-in identity
 * first, then reads the recording summary and a settings snapshot, and hands all three to
 * state_reply, which fills a fixed set of keys and puts null where the identity or recording is
 * absent. get_meeting loads one stored meeting and, only if it has a remote id, awaits its notes
 * before replying.
 */
#include "commands/state_replies.h"

#include "commands/local.h"
#include "commands/recording.h"
#include "meeting/notes.h"
#include "meeting/store.h"
#include "state/identity.h"
#include "state/token_store.h"

namespace tolvan::commands {

nlohmann::json recording_json(const RecordingSummary& recording) {
    nlohmann::json r = {{"id", recording.id}, {"title", recording.title}, {"startedAt", recording.started_at}};
    // The mode goes in through the store's own writer, after the three plain keys.
    meeting::write_mode_json_value(r, recording.mode);
    return r;
}

nlohmann::json state_reply(const state::AppState& state, const std::optional<nlohmann::json>& identity,
                           const state::Settings& settings, const std::optional<RecordingSummary>& recording) {
    nlohmann::json r = nlohmann::json::object();
    // Derived from the same optional as "identity", so signedIn true always comes with a non-null
    // identity and false with null.
    r["signedIn"] = identity.has_value();
    r["identity"] = identity ? *identity : nlohmann::json(nullptr);
    r["settings"] = state::settings_to_json_value(settings);
    r["recording"] = recording ? recording_json(*recording) : nlohmann::json(nullptr);
    // The same constants build_consent stores in each new meeting, so the page shows exactly the
    // text a recording will record.
    r["notice"] = std::string(CONSENT_NOTICE);
    r["noticeVersion"] = std::string(CONSENT_NOTICE_VERSION);
    r["version"] = state.config.version;
    r["networkLogPath"] = state.net_log.path.string();
    r["dataDir"] = state.data_dir.string();
    return r;
}

util::Task<Result<nlohmann::json>> get_state(state::AppState& state) {
    // Awaited before anything else and with no lock of ours held; the recording and settings read
    // after it are separate snapshots, not one taken together.
    std::optional<state::Identity> identity = co_await state::current_identity(state);
    std::optional<nlohmann::json> identity_json;
    if (identity) identity_json = state::identity_to_json(*identity);
    std::optional<RecordingSummary> recording = active_recording_summary(state);
    state::Settings settings = state::settings_snapshot(state);
    co_return state_reply(state, identity_json, settings, recording);
}

util::Task<Result<nlohmann::json>> get_meeting(state::AppState& state, util::Runtime& rt, std::string id) {
    // Any id that does not load ends here with the not-found error, before any request is made.
    std::optional<meeting::LocalMeeting> found = meeting::load_meeting(state.meetings_dir, id);
    if (!found) co_return Error(kMeetingNotFound);
    // Stays null when the meeting has no remote id.
    nlohmann::json notes = nullptr;
    // Whatever the remote id holds, the empty text included, the service is asked.
    if (found->remote_id) notes = co_await meeting::fetch_meeting_notes(state, rt, *found->remote_id);
    nlohmann::json reply = nlohmann::json::object();
    reply["meeting"] = meeting::meeting_to_json_value(*found);
    reply["notes"] = std::move(notes);
    co_return reply;
}

}  // namespace tolvan::commands
