// The post-recording pipeline: one background task per meeting that turns its
// two recordings into a cleaned transcript (on this computer in private mode,
// through the meetings service in standard mode, by the meeting's own mode),
// stores it, and uploads the meeting to Corvath. The record moves through
// "transcribing", "sending" and "sent", or to "failed" with the failure's
// text; the page hears "meeting-updated" when transcribing begins, when
// sending begins and when the run ends, whatever the outcome.
//
// A meeting that already has a transcript is only sent again. Only one run per
// meeting is in progress at a time: a start for a meeting whose run has not
// ended does nothing (AppState::running_meetings).
#pragma once

#include <string>
#include <string_view>

#include "pipeline/running_meetings.h"
#include "platform/shell/app.h"
#include "util/error.h"
#include "util/runtime.h"

namespace tolvan::pipeline {

inline constexpr const char* kMeetingUpdatedEvent = "meeting-updated";
// The engine text of a transcript made by the meetings service.
inline constexpr std::string_view kRemoteEngine = "whisper:corvath-plane";
inline constexpr std::string_view kAudioGoneText = "the recording's audio is gone; it cannot be transcribed";
inline constexpr std::string_view kMeetingNotFoundText = "meeting not found";

// The engine text of a transcript made on this computer: "whisper.cpp:<model>".
std::string local_engine_name(std::string_view model);

// Sends "meeting-updated" with the meeting's id (a JSON text) to every page.
// Callers ignore the result.
Result<void> emit_meeting_updated(platform::shell::App& app, const std::string& id);

// Starts the meeting's run as a task of the runtime and returns at once,
// unless a run for that meeting is in progress, in which case nothing happens.
// Nobody waits for the task: its outcome shows in the record and the events.
// The application's AppState must be registered.
void spawn_pipeline(platform::shell::App& app, std::string id);
void spawn_pipeline(util::Runtime& rt, platform::shell::App& app, std::string id);

// One run: process_meeting, then on failure the record marked "failed" with
// the failure's full text (when it still loads), then the meeting taken out of
// the running set, then the last "meeting-updated". A run that throws counts
// as failed. `entry` holds the meeting in the running set.
util::Task<void> pipeline_task(util::Runtime& rt, platform::shell::App& app, std::string id,
                               RunningMeetings::Entry entry);

// The whole work of one run, up to and including the upload.
util::Task<Result<void>> process_meeting(util::Runtime& rt, platform::shell::App& app, std::string id);

}  // namespace tolvan::pipeline
