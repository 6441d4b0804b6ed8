// The page commands that only read or write local state: levels,
// save_settings, list_meetings, retry_meeting and join_corvath_meet. Each runs
// to its end on the GTK thread inside the dispatcher.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/app.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "util/error.h"
#include "util/json.h"

namespace tolvan::commands {

// A level as the page gets it: the float widened to a double, null when it is
// not a finite number.
nlohmann::json level_json(float level);

// null without an active recording, else {"mic", "system"}: each source's
// latest level. Holds the recording lock only while it reads the two cells.
nlohmann::json levels(state::AppState& state);

// Writes settings.json with `settings` (all six values: the page's missing
// ones are the defaults already) and only then replaces the settings held in
// memory. The error is the operating system's text; memory is then unchanged.
Result<void> save_settings(state::AppState& state, const state::Settings& settings);

// Every readable meeting record, newest first, as a JSON array of records
// (each with its keys in declared order).
util::json::Record list_meetings(state::AppState& state);

// What retry_meeting needs of the post-recording pipeline.
struct PipelineHooks {
    // Whether a run of that meeting is in progress.
    std::function<bool(std::string_view id)> running;
    // Starts a run of that meeting as a task and returns at once.
    std::function<void(const std::string& id)> spawn;
};

inline constexpr const char* kMeetingNotFound = "Meeting not found.";
inline constexpr const char* kRetryWhileRecording = "This meeting is still being recorded.";
inline constexpr const char* kRetryWhileRunning = "This meeting is already being processed.";

// Starts the pipeline of a stored meeting again. Fails with "Meeting not
// found." when the id does not load, and starts nothing for the meeting that
// is being recorded (or whose recording is starting) or one whose pipeline is
// running: either would race the running writer of the record and its files.
Result<void> retry_meeting(state::AppState& state, const std::string& id, const PipelineHooks& pipeline);

inline constexpr const char* kNotARoom = "That is not a corvath-meet link or room id.";
inline constexpr const char* kRoomWindowTitle = "Corvath Meet";
inline constexpr double kRoomWindowWidth = 1100;
inline constexpr double kRoomWindowHeight = 720;
inline constexpr std::size_t kRoomLabelChars = 24;

// The room of a Corvath Meet link or a bare room id: white space trimmed,
// every trailing "/" removed, the piece after the last "/". None unless it is
// non-empty ASCII letters, digits, "-" and "_" only.
std::optional<std::string> room_from_link(std::string_view link);

// "meet-" and the first 24 characters of the room.
std::string room_window_label(std::string_view room);

// Opens the room's page of the meetings service in a window of its own, or
// only focuses the window of that label when it exists already.
Result<void> join_corvath_meet(platform::shell::App& app, const std::string& meetings_base_url,
                               std::string_view link);

}  // namespace tolvan::commands
