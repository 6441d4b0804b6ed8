// Starting and stopping a recording: the page's consent dialog calls
// start_recording, the Stop button and the tray's "Stop recording" call
// stop_recording. A recording is refused without the user's confirmation that
// everyone on the call knows, without a signed-in user, and while another one
// is running or starting. Both tell the page with the event
// "recording-changed".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "meeting/store.h"
#include "platform/audio/backend.h"
#include "platform/shell/app.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "util/error.h"
#include "util/runtime.h"

namespace tolvan::commands {

// The notice the user confirms before recording, as it is kept in every
// meeting's consent and shown by the page.
inline constexpr std::string_view CONSENT_NOTICE_VERSION = "tolvan-meet-2026-10-08";
inline constexpr std::string_view CONSENT_NOTICE =
    "Everyone on this call must know it is being recorded and transcribed. Some states (California, "
    "Florida, Washington and others) require every person's consent. Say so at the start of the call "
    "before you continue.";

// The page's argument `args` of start_recording.
struct StartArgs {
    std::string title;
    std::optional<std::string> calendar_event_id;
    std::optional<std::string> platform;
    std::vector<meeting::Attendee> attendees;
    bool consent_confirmed = false;

    bool operator==(const StartArgs&) const = default;
};

// Reads StartArgs from an object (keys title, calendarEventId, platform,
// attendees, consentConfirmed; unknown keys ignored; title and
// consentConfirmed required, a missing attendees key reads as none) or from an
// array of exactly those five values in that order. An attendee is an object
// {email, name?} or an array [email, name]. Null is accepted only where a value
// is optional (calendarEventId, platform, an attendee's name). The error is the
// reader's message, such as "missing field `title`" or "invalid type: null,
// expected a string".
Result<StartArgs> read_start_args(const nlohmann::json& value);

// The consent every new meeting records: the notice and its version, confirmed
// now, "reminder-confirmed", announced.
meeting::Consent build_consent();

// A new meeting being recorded: a new random id, started now, no end, status
// recording, no transcript, empty engine, no remote id, link or error. Fails
// when the secure random generator cannot give the id.
Result<meeting::LocalMeeting> new_local_meeting(std::string title, std::optional<std::string> calendar_event_id,
                                                std::string platform, std::vector<meeting::Attendee> attendees,
                                                state::Mode mode, meeting::Consent consent);

// Sends "recording-changed" with true or false to every page that listens.
Result<void> emit_recording_changed(platform::shell::App& app, bool recording);

// The page command start_recording, given the command's named arguments (the
// StartArgs under the key "args"). Runs as a task of the program's runtime;
// the capture starts on its blocking pool, on `audio` (the machine's audio
// when null). Replies the new meeting's id as a JSON text, or the error text
// for the page:
//   "command start_recording missing required key args",
//   "invalid args `args` for command `start_recording`: <reader's message>",
//   "Confirm that everyone on the call knows it is being recorded first.",
//   "Sign in first.", "Already recording.", or why the record could not be
//   written or the capture could not start (the meeting is then saved as
//   failed with "Recording could not start: <that text>").
// On success the recording is AppState::recording and the page has been sent
// "recording-changed" true.
util::Task<Result<nlohmann::json>> start_recording(state::AppState& state, platform::shell::App& app,
                                                   nlohmann::json args,
                                                   std::shared_ptr<platform::audio::Backend> audio = nullptr);

// What a stopped meeting is handed to once its record says "transcribing":
// in the program, its pipeline run on the program's runtime.
using AfterStop = std::function<void(platform::shell::App&, const std::string& meeting_id)>;
void start_meeting_pipeline(platform::shell::App& app, const std::string& meeting_id);

// The page command stop_recording, on the GTK thread: takes the active
// recording, waits for the capture to finish both files, saves the meeting
// as transcribing with its end, sends "recording-changed" false, hands the
// meeting to `after` and replies the meeting's id as a JSON text.
// "Not recording." when nothing records.
// When the capture cannot be finished or the record cannot be written, the
// meeting is saved as failed with that text and its end (so its audio can be
// retried), the page is sent "recording-changed" false, and the text is the
// reply, and nothing is handed on. Either way nothing records afterwards.
Result<nlohmann::json> stop_recording(state::AppState& state, platform::shell::App& app,
                                      const AfterStop& after = start_meeting_pipeline);

}  // namespace tolvan::commands
