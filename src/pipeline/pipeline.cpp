#include "pipeline/pipeline.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "meeting/store.h"
#include "meeting/upload.h"
#include "netlog/api_error.h"
#include "pipeline/cleanup.h"
#include "state/app_state.h"
#include "state/token_store.h"
#include "transcribe/local.h"
#include "transcribe/model_files.h"
#include "transcribe/remote.h"

namespace tolvan::pipeline {

namespace {

using meeting::LocalMeeting;
using meeting::MeetingStatus;
using transcribe::Raw;

// A recording is there when its file-system metadata can be read.
bool recording_exists(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    return !ec;
}

// A request's outcome on the blocking pool: its own error as its text.
template <class T>
Result<T> flatten(Result<netlog::ApiResult<T>> outcome) {
    if (!outcome) return outcome.error();
    if (!*outcome) return Error(outcome->error().to_string());
    return std::move(**outcome);
}

Error unexpected_failure(std::exception_ptr e) {
    Error error("the pipeline stopped unexpectedly");
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        error.caused_by(ex.what());
    } catch (...) {
    }
    return error;
}

// Marks a failed run's meeting "failed" with the failure's text, when its
// record still loads; a failure to save is ignored.
void mark_failed(const state::AppState& app_state, const std::string& id, const Error& failure) {
    auto meeting = meeting::load_meeting(app_state.meetings_dir, id);
    if (!meeting) return;
    meeting->status = MeetingStatus::Failed;
    meeting->error = failure.full_text();
    (void)meeting::save_meeting(app_state.meetings_dir, *meeting);
}

}  // namespace

std::string local_engine_name(std::string_view model) { return "whisper.cpp:" + std::string(model); }

Result<void> emit_meeting_updated(platform::shell::App& app, const std::string& id) {
    return app.emit(kMeetingUpdatedEvent, nlohmann::json(id));
}

void spawn_pipeline(platform::shell::App& app, std::string id) {
    spawn_pipeline(util::Runtime::process(), app, std::move(id));
}

void spawn_pipeline(util::Runtime& rt, platform::shell::App& app, std::string id) {
    auto app_state = app.state<state::AppState>();
    if (!app_state) {
        std::fprintf(stderr, "tolvan-meet: no application state; the pipeline cannot start\n");
        return;
    }
    RunningMeetings::Entry entry = app_state->running_meetings.enter(id);
    if (!entry) return;  // its run is in progress; that run's events tell the page
    auto holder = std::make_shared<RunningMeetings::Entry>(std::move(entry));
    rt.spawn([&rt, &app, id = std::move(id), holder]() -> util::Task<void> {
        return pipeline_task(rt, app, id, std::move(*holder));
    });
}

util::Task<void> pipeline_task(util::Runtime& rt, platform::shell::App& app, std::string id,
                               RunningMeetings::Entry entry) {
    std::optional<Error> failure;
    try {
        Result<void> outcome = co_await process_meeting(rt, app, id);
        if (!outcome) failure = outcome.error();
    } catch (...) {
        failure = unexpected_failure(std::current_exception());
    }
    try {
        if (failure) {
            if (auto app_state = app.state<state::AppState>()) mark_failed(*app_state, id, *failure);
        }
    } catch (...) {
        // Nothing more can be done for the record; the run still ends.
    }
    // Out of the running set before the page hears of the end, so that a
    // retry sent on this event starts a new run.
    entry.leave();
    try {
        (void)emit_meeting_updated(app, id);
    } catch (...) {
    }
}

namespace {

// Steps 5 to 9 of a run: the two recordings to a cleaned transcript, by the
// meeting's own mode, stored in the record (still "transcribing").
util::Task<Result<void>> transcribe_meeting(util::Runtime& rt, state::AppState& app_state,
                                            const state::Settings& settings, LocalMeeting& meeting) {
    const std::filesystem::path folder = app_state.meetings_dir / meeting.id;
    const std::filesystem::path mic_path = folder / meeting::kMicFileName;
    const std::filesystem::path system_path = folder / meeting::kSystemFileName;
    const bool has_mic = recording_exists(mic_path);
    const bool has_system = recording_exists(system_path);
    if (!has_mic && !has_system) co_return Error(std::string(kAudioGoneText));

    std::vector<Raw> mic;
    std::vector<Raw> system;
    std::string engine;
    if (meeting.mode == state::Mode::Standard) {
        Result<std::string> token = co_await state::valid_access_token(app_state, rt);
        if (!token) co_return token.error();
        const bool allowed = meeting.mode == state::Mode::Standard;
        const std::string& base_url = app_state.config.meetings_base_url;
        // A recording that is not there gives no lines and no request.
        if (has_mic) {
            Result<std::vector<Raw>> r = flatten(co_await rt.blocking([&] {
                return transcribe::transcribe_remote(app_state.net_log, base_url, *token, mic_path, settings.language,
                                                     allowed);
            }));
            if (!r) co_return r.error();
            mic = std::move(*r);
        }
        if (has_system) {
            Result<std::vector<Raw>> r = flatten(co_await rt.blocking([&] {
                return transcribe::transcribe_remote(app_state.net_log, base_url, *token, system_path,
                                                     settings.language, allowed);
            }));
            if (!r) co_return r.error();
            system = std::move(*r);
        }
        engine = std::string(kRemoteEngine);
    } else {
        // No check for the recordings here: a missing one fails in
        // transcribe_local with its own text. One track after the other.
        Result<std::filesystem::path> model =
            co_await rt.blocking([&] { return transcribe::ensure_model(app_state, settings.local_model); });
        if (!model) co_return model.error();
        const transcribe::LocalOptions options{app_state.config.whisper_temperature_inc};
        Result<std::vector<Raw>> m = co_await rt.blocking(
            [&] { return transcribe::transcribe_local(*model, mic_path, settings.language, options); });
        if (!m) co_return m.error();
        mic = std::move(*m);
        Result<std::vector<Raw>> s = co_await rt.blocking(
            [&] { return transcribe::transcribe_local(*model, system_path, settings.language, options); });
        if (!s) co_return s.error();
        system = std::move(*s);
        engine = local_engine_name(settings.local_model);
    }

    meeting.transcript = clean_transcript(mic, system);
    meeting.transcript_engine = std::move(engine);
    co_return meeting::save_meeting(app_state.meetings_dir, meeting);
}

}  // namespace

// g++ 12 inlines asio's frame allocation (aligned_alloc) into this coroutine
// and then takes the frame's own operator delete, which hands the memory back
// to asio's recycling allocator, for a mismatched free: a false alarm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
util::Task<Result<void>> process_meeting(util::Runtime& rt, platform::shell::App& app, std::string id) {
    std::shared_ptr<state::AppState> app_state = app.state<state::AppState>();
    if (!app_state) co_return Error(std::string(kMeetingNotFoundText));
    const state::Settings settings = state::settings_snapshot(*app_state);

    std::optional<LocalMeeting> loaded = meeting::load_meeting(app_state->meetings_dir, id);
    if (!loaded) co_return Error(std::string(kMeetingNotFoundText));
    LocalMeeting meeting = std::move(*loaded);

    // A stored transcript is kept and only sent again; an empty one (no speech
    // found last time) counts as none.
    if (meeting.transcript.empty()) {
        meeting.status = MeetingStatus::Transcribing;
        meeting.error.reset();
        if (auto saved = meeting::save_meeting(app_state->meetings_dir, meeting); !saved) co_return saved.error();
        (void)emit_meeting_updated(app, id);
        Result<void> transcribed = co_await transcribe_meeting(rt, *app_state, settings, meeting);
        if (!transcribed) co_return transcribed.error();
    }

    meeting.status = MeetingStatus::Sending;
    meeting.error.reset();
    if (auto saved = meeting::save_meeting(app_state->meetings_dir, meeting); !saved) co_return saved.error();
    (void)emit_meeting_updated(app, id);

    co_return co_await meeting::upload_meeting(rt, *app_state, meeting, settings.keep_audio);
}
#pragma GCC diagnostic pop

}  // namespace tolvan::pipeline
