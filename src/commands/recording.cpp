#include "commands/recording.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include "capture/capture.h"
#include "pipeline/pipeline.h"
#include "state/token_store.h"
#include "util/json.h"
#include "util/text.h"
#include "util/time.h"
#include "util/uuid.h"

namespace tolvan::commands {

namespace {

using nlohmann::json;

constexpr const char* kCommand = "start_recording";
constexpr const char* kArgsKey = "args";

// ---- Reading StartArgs --------------------------------------------------------

Error missing_field(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }

Error too_few(std::size_t got, std::string_view what) {
    return Error("invalid length " + std::to_string(got) + ", expected " + std::string(what));
}

Error too_many(std::size_t got) {
    return Error("invalid length " + std::to_string(got) + ", expected fewer elements in array");
}

Result<std::string> read_text(const json& v) {
    if (!v.is_string()) return util::json::invalid_type(v, "a string");
    return v.get<std::string>();
}

// Null means absent.
Result<std::optional<std::string>> read_optional_text(const json& v) {
    if (v.is_null()) return std::optional<std::string>();
    auto text = read_text(v);
    if (!text) return text.error();
    return std::optional<std::string>(std::move(*text));
}

Result<bool> read_bool(const json& v) {
    if (!v.is_boolean()) return util::json::invalid_type(v, "a boolean");
    return v.get<bool>();
}

template <typename T, typename Reader>
Result<void> take(const json& v, T& field, Reader reader) {
    auto r = reader(v);
    if (!r) return r.error();
    field = std::move(*r);
    return ok();
}

Result<meeting::Attendee> read_attendee(const json& v) {
    meeting::Attendee a;
    if (v.is_object()) {
        bool has_email = false;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == "email") {
                if (auto r = take(*it, a.email, read_text); !r) return r.error();
                has_email = true;
            } else if (it.key() == "name") {
                if (auto r = take(*it, a.name, read_optional_text); !r) return r.error();
            }
        }
        if (!has_email) return missing_field("email");
        return a;
    }
    if (v.is_array()) {
        constexpr std::string_view kWhat = "struct Attendee with 2 elements";
        if (v.empty()) return too_few(0, kWhat);
        if (auto r = take(v[0], a.email, read_text); !r) return r.error();
        if (v.size() < 2) return too_few(v.size(), kWhat);
        if (auto r = take(v[1], a.name, read_optional_text); !r) return r.error();
        if (v.size() > 2) return too_many(v.size());
        return a;
    }
    return util::json::invalid_type(v, "struct Attendee");
}

Result<std::vector<meeting::Attendee>> read_attendees(const json& v) {
    if (!v.is_array()) return util::json::invalid_type(v, "a sequence");
    std::vector<meeting::Attendee> list;
    list.reserve(v.size());
    for (const auto& element : v) {
        auto a = read_attendee(element);
        if (!a) return a.error();
        list.push_back(std::move(*a));
    }
    return list;
}

// The five fields in their order; `i` is the position in the array form.
Result<void> read_field(StartArgs& args, std::size_t i, const json& v) {
    switch (i) {
    case 0: return take(v, args.title, read_text);
    case 1: return take(v, args.calendar_event_id, read_optional_text);
    case 2: return take(v, args.platform, read_optional_text);
    case 3: return take(v, args.attendees, read_attendees);
    default: return take(v, args.consent_confirmed, read_bool);
    }
}

constexpr std::string_view kStartArgsKeys[5] = {"title", "calendarEventId", "platform", "attendees",
                                                "consentConfirmed"};

// ---- The recording state ------------------------------------------------------

// Holds AppState::starting for one start and gives it back exactly once: after
// the recording is stored, on the failure path, or when the task ends in any
// other way (a throw), so the flag can never stay set.
class StartingFlag {
public:
    explicit StartingFlag(std::atomic<bool>& flag) : flag_(flag) {}
    StartingFlag(const StartingFlag&) = delete;
    StartingFlag& operator=(const StartingFlag&) = delete;
    ~StartingFlag() { release(); }

    void release() {
        if (held_) {
            held_ = false;
            flag_.exchange(false);
        }
    }

private:
    std::atomic<bool>& flag_;
    bool held_ = true;
};

// Claims the start: no recording is active and no other start is under way;
// the look and the setting of the flag happen under one hold of the recording
// lock.
bool claim_start(state::AppState& state) {
    std::lock_guard lock(state.recording_lock);
    if (state.recording) return false;
    // A flag already set belongs to the other start and stays as it is.
    return !state.starting.exchange(true);
}

std::string recording_title(std::string_view given) {
    std::string_view trimmed = util::trim_white_space(given);
    return trimmed.empty() ? std::string("Call") : std::string(trimmed);
}

// The failure path of a start whose record or capture failed: the meeting is
// kept as failed (a write that fails again is ignored), and only then does the
// flag go, so that no other start or retry can act on the record before it
// says failed. The cause alone is the reply.
Error fail_start(state::AppState& state, StartingFlag& flag, meeting::LocalMeeting& meeting,
                 const std::string& cause) {
    meeting.status = meeting::MeetingStatus::Failed;
    meeting.error = "Recording could not start: " + cause;
    (void)meeting::save_meeting(state.meetings_dir, meeting);
    flag.release();
    return Error(cause);
}

std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

// A stop that could not finish: nothing records any more, so the meeting is
// kept as failed with its end and the reason (its audio stays for a retry),
// and the page leaves its recording screen.
Error fail_stop(state::AppState& state, platform::shell::App& app, meeting::LocalMeeting& meeting,
                const std::string& text) {
    meeting.status = meeting::MeetingStatus::Failed;
    meeting.error = text;
    (void)meeting::save_meeting(state.meetings_dir, meeting);
    (void)emit_recording_changed(app, false);
    return Error(text);
}

Result<capture::CaptureHandle> run_start_capture(const std::filesystem::path& folder,
                                                 const std::shared_ptr<platform::audio::Backend>& audio) {
    return audio ? capture::start_capture(folder, audio) : capture::start_capture(folder);
}

}  // namespace

Result<StartArgs> read_start_args(const json& value) {
    StartArgs args;
    if (value.is_object()) {
        bool has_title = false;
        bool has_consent = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < 5; ++i) {
                if (it.key() != kStartArgsKeys[i]) continue;
                if (auto r = read_field(args, i, *it); !r) return r.error();
                has_title = has_title || i == 0;
                has_consent = has_consent || i == 4;
                break;
            }
        }
        if (!has_title) return missing_field("title");
        if (!has_consent) return missing_field("consentConfirmed");
        return args;
    }
    if (value.is_array()) {
        // Read in order as far as the elements go, as a sequence reader does.
        const std::size_t n = value.size();
        for (std::size_t i = 0; i < n && i < 5; ++i) {
            if (auto r = read_field(args, i, value[i]); !r) return r.error();
        }
        if (n < 5) return too_few(n, "struct StartArgs with 5 elements");
        if (n > 5) return too_many(n);
        return args;
    }
    return util::json::invalid_type(value, "struct StartArgs");
}

meeting::Consent build_consent() {
    meeting::Consent c;
    c.notice_version = std::string(CONSENT_NOTICE_VERSION);
    c.notice = std::string(CONSENT_NOTICE);
    c.confirmed_at = util::format_timestamp(util::now_utc());
    c.method = "reminder-confirmed";
    c.announced = true;
    return c;
}

Result<meeting::LocalMeeting> new_local_meeting(std::string title, std::optional<std::string> calendar_event_id,
                                                std::string platform, std::vector<meeting::Attendee> attendees,
                                                state::Mode mode, meeting::Consent consent) {
    Result<std::string> id = util::new_uuid_v4();
    if (!id) return id.error();
    meeting::LocalMeeting m;
    m.id = std::move(*id);
    m.title = std::move(title);
    m.calendar_event_id = std::move(calendar_event_id);
    m.platform = std::move(platform);
    m.attendees = std::move(attendees);
    m.started_at = util::format_timestamp(util::now_utc());
    m.ended_at.reset();
    m.mode = mode;
    m.consent = std::move(consent);
    m.status = meeting::MeetingStatus::Recording;
    m.transcript.clear();
    m.transcript_engine.clear();
    m.remote_id.reset();
    m.remote_url.reset();
    m.error.reset();
    return m;
}

Result<void> emit_recording_changed(platform::shell::App& app, bool recording) {
    return app.emit("recording-changed", json(recording));
}

util::Task<Result<json>> start_recording(state::AppState& state, platform::shell::App& app, json args,
                                         std::shared_ptr<platform::audio::Backend> audio) {
    // The argument, in the shell's words.
    if (!args.is_object() || !args.contains(kArgsKey)) {
        co_return Error(std::string("command ") + kCommand + " missing required key " + kArgsKey);
    }
    auto read = read_start_args(args[kArgsKey]);
    if (!read) {
        co_return Error(std::string("invalid args `") + kArgsKey + "` for command `" + kCommand +
                        "`: " + read.error().message());
    }
    StartArgs given = std::move(*read);

    // Consent before anything else, even before the sign-in.
    if (!given.consent_confirmed) {
        co_return Error("Confirm that everyone on the call knows it is being recorded first.");
    }
    // Someone signed in (this waits for the tokens' lock; no lock of ours is held).
    const std::optional<state::Identity> identity = co_await state::current_identity(state);
    if (!identity) co_return Error("Sign in first.");
    // Not recording and not starting; from here this call owns the flag.
    if (!claim_start(state)) co_return Error("Already recording.");
    StartingFlag flag(state.starting);

    // The new meeting, with the mode it keeps for all its processing.
    const state::Mode mode = state::settings_snapshot(state).mode;
    std::string platform = given.platform ? std::move(*given.platform) : std::string("other");
    Result<meeting::LocalMeeting> made =
        new_local_meeting(recording_title(given.title), std::move(given.calendar_event_id), std::move(platform),
                          std::move(given.attendees), mode, build_consent());
    // Without an id there is no record to write: the flag goes, nothing else changed.
    if (!made) co_return Error(made.error().full_text());
    meeting::LocalMeeting meeting = std::move(*made);

    // The record first: no capture starts without it.
    if (auto saved = meeting::save_meeting(state.meetings_dir, meeting); !saved) {
        co_return fail_start(state, flag, meeting, saved.error().message());
    }

    // From here the record exists: whatever throws before the recording is
    // stored ends in the failure path, so the record never says "recording"
    // while nothing records. (A co_await may not stand in a handler, hence
    // the exception is only kept there.)
    std::exception_ptr thrown;
    try {
        // The capture, on the blocking pool: it waits for the devices.
        const std::filesystem::path folder = state.meetings_dir / meeting.id;
        Result<capture::CaptureHandle> started =
            co_await util::Runtime::process().blocking([&] { return run_start_capture(folder, audio); });
        if (!started) {
            co_return fail_start(state, flag, meeting, started.error().full_text());
        }

        // Stored before the flag goes, so no second start slips in between. A
        // throw here drops the handle, which stops the capture and finishes
        // both files.
        {
            std::lock_guard lock(state.recording_lock);
            state.recording.emplace(state::ActiveRecording{std::move(started).value(), meeting});
        }
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown) co_return fail_start(state, flag, meeting, exception_text(thrown));
    flag.release();

    // The recording runs: a failure to tell the page, thrown or returned,
    // changes nothing.
    try {
        (void)emit_recording_changed(app, true);
    } catch (...) {
    }
    co_return json(meeting.id);
}

void start_meeting_pipeline(platform::shell::App& app, const std::string& meeting_id) {
    pipeline::spawn_pipeline(app, meeting_id);
}

Result<json> stop_recording(state::AppState& state, platform::shell::App& app, const AfterStop& after) {
    // From here on nothing records, whatever happens next.
    std::optional<state::ActiveRecording> active;
    {
        std::lock_guard lock(state.recording_lock);
        active.swap(state.recording);
    }
    if (!active) return Error("Not recording.");
    meeting::LocalMeeting& meeting = active->meeting;

    // Waits until both files are finished.
    Result<void> stopped = capture::stop_capture(std::move(active->capture));
    meeting.ended_at = util::format_timestamp(util::now_utc());
    if (!stopped) return fail_stop(state, app, meeting, stopped.error().message());
    meeting.status = meeting::MeetingStatus::Transcribing;

    if (auto saved = meeting::save_meeting(state.meetings_dir, meeting); !saved) {
        return fail_stop(state, app, meeting, saved.error().message());
    }
    (void)emit_recording_changed(app, false);
    if (after) after(app, meeting.id);
    return json(meeting.id);
}

}  // namespace tolvan::commands
