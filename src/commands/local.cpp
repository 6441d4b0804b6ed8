/*
 * Carries out the page commands that touch only local state: meter levels, settings, the meeting
 * list, restarting a stored meeting's pipeline and opening a Corvath Meet room window. Each
 * returns a value or a failure text for the dispatcher; in retry_meeting the order of the checks
 * decides which failure the page sees first.
 */
#include "commands/local.h"

#include <cmath>
#include <utility>

#include "commands/active_recording_view.h"
#include "meeting/store.h"
#include "util/text.h"
#include "util/url.h"

namespace tolvan::commands {

nlohmann::json level_json(float level) {
    // NaN and infinity become null, as JSON has no number for them.
    if (!std::isfinite(level)) return nullptr;
    return static_cast<double>(level);
}

nlohmann::json levels(state::AppState& state) {
    auto read = active_levels(state);
    if (!read) return nullptr;
    return nlohmann::json{{"mic", level_json(read->mic)}, {"system", level_json(read->system)}};
}

Result<void> save_settings(state::AppState& state, const state::Settings& settings) {
    // The file first, without the lock: memory changes only once it is on disk.
    if (auto written = state::save_settings_file(state.data_dir, settings); !written) return written.error();
    std::lock_guard lock(state.settings_lock);
    state.settings = settings;
    return ok();
}

util::json::Record list_meetings(state::AppState& state) {
    util::json::Record out = util::json::Record::array();
    for (const auto& m : meeting::list_local_meetings(state.meetings_dir)) out.push_back(meeting::meeting_to_record(m));
    return out;
}

Result<void> retry_meeting(state::AppState& state, const std::string& id, const PipelineHooks& pipeline) {
    auto found = meeting::load_meeting(state.meetings_dir, id);
    // Any load failure, whatever its cause, gives the same not-found text.
    if (!found) return Error(kMeetingNotFound);
    if (is_being_recorded(state, *found)) return Error(kRetryWhileRecording);
    // Hooks without a running function count as never running.
    if (pipeline.running && pipeline.running(found->id)) return Error(kRetryWhileRunning);
    pipeline.spawn(found->id);
    return ok();
}

std::optional<std::string> room_from_link(std::string_view link) {
    std::string_view text = util::trim_white_space(link);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // A query or "#" part therefore makes the whole link fail rather than being cut off.
        const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!fits) return std::nullopt;
    }
    return std::string(text);
}

std::string room_window_label(std::string_view room) {
    // A room is ASCII, so its first 24 characters are its first 24 bytes.
    return "meet-" + std::string(room.substr(0, kRoomLabelChars));
}

Result<void> join_corvath_meet(platform::shell::App& app, const std::string& meetings_base_url,
                               std::string_view link) {
    auto room = room_from_link(link);
    if (!room) return Error(kNotARoom);
    std::string url = meetings_base_url + "/m/" + *room;
    // Parsed only as a check, so a bad base URL fails before any window is touched.
    if (auto parsed = util::parse_url(url); !parsed) return parsed.error();

    std::string label = room_window_label(*room);
    // Rooms whose first 24 characters match share one label, so the second only focuses the first
    // one's window.
    if (auto window = app.get_window(label)) return window->set_focus();

    platform::shell::WindowSpec spec;
    spec.label = std::move(label);
    spec.url = std::move(url);
    spec.title = kRoomWindowTitle;
    spec.width = kRoomWindowWidth;
    spec.height = kRoomWindowHeight;
    auto built = app.create_window(spec);
    if (!built) return built.error();
    return ok();
}

}  // namespace tolvan::commands
