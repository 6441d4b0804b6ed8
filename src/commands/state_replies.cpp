#include "commands/state_replies.h"

#include "meeting/store.h"

namespace tolvan::commands {

nlohmann::json recording_json(const RecordingSummary& recording) {
    nlohmann::json r = {{"id", recording.id}, {"title", recording.title}, {"startedAt", recording.started_at}};
    meeting::write_mode_json_value(r, recording.mode);
    return r;
}

nlohmann::json state_reply(const state::AppState& state, const std::optional<nlohmann::json>& identity,
                           const state::Settings& settings, const std::optional<RecordingSummary>& recording) {
    nlohmann::json r = nlohmann::json::object();
    r["signedIn"] = identity.has_value();
    r["identity"] = identity ? *identity : nlohmann::json(nullptr);
    r["settings"] = state::settings_to_json_value(settings);
    r["recording"] = recording ? recording_json(*recording) : nlohmann::json(nullptr);
    r["version"] = state.config.version;
    r["networkLogPath"] = state.net_log.path.string();
    r["dataDir"] = state.data_dir.string();
    return r;
}

}  // namespace tolvan::commands
