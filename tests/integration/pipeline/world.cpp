/*
 * Builds the world the pipeline tests run in. PipelineWorld points a fresh AppState at the fake
 * servers and an in-memory secret store, and gives the tests helpers to sign in, save meetings,
 * write tone recordings and install a model. EventApp stands in for the shell: for each
 * "meeting-updated" it snapshots the meeting's record on disk and its running flag under its
 * mutex, wakes the waiters and then runs the hook outside the lock. NoFileGrowth lowers the file
 * size limit to zero for its lifetime. The destructor resets the runtime first, so its workers are
 * gone before the servers and the state are destroyed.
 */
#include "integration/pipeline/world.h"

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "fixtures/services/identity.h"
#include "platform/secrets/memory_store.h"
#include "support/wav_fixture.h"
#include "support/whisper_model.h"
#include "transcribe/model_files.h"
#include "util/json.h"
#include "util/time.h"
#include "util/uuid.h"

namespace tolvan::test {

namespace {

// Long enough for any run of these tests; only reached when a run never ends.
constexpr auto kRunDeadline = std::chrono::seconds(120);

}  // namespace

// ---- EventApp ----------------------------------------------------------------------

Result<void> EventApp::emit(const std::string& event, const util::json::Record& payload) {
    // The hook and the event are copied out, so the hook runs after the mutex is released; a hook
    // that calls events() or throw_next() would otherwise deadlock on this non-recursive mutex.
    std::function<void(const SeenEvent&)> hook;
    SeenEvent seen;
    {
        std::lock_guard lock(mutex_);
        // Each pending throw uses up one call, and nothing is recorded or notified for it.
        if (throw_next_ > 0) {
            --throw_next_;
            throw std::runtime_error("the shell fell over");
        }
        // Only "meeting-updated" with a string payload (the meeting id) becomes a SeenEvent; any
        // other event keeps only its name.
        if (event != "meeting-updated" || !payload.is_string()) {
            other_events_.push_back(event);
            return ok();
        }
        seen.id = payload.get<std::string>();
        // When no AppState is managed or the record does not load, status and error stay nullopt,
        // which is how a SeenEvent reports a missing record.
        if (auto s = state<state::AppState>()) {
            if (auto m = meeting::load_meeting(s->meetings_dir, seen.id)) {
                seen.status = m->status;
                seen.error = m->error;
            }
            seen.running = s->running_meetings.contains(seen.id);
        }
        events_.push_back(seen);
        hook = hook_;
    }
    // Notifying after the lock is released is sound because wait_for re-counts under the lock in
    // its predicate.
    cv_.notify_all();
    if (hook) hook(seen);
    return ok();
}

void EventApp::on_event(std::function<void(const SeenEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void EventApp::throw_next(int count) {
    std::lock_guard lock(mutex_);
    throw_next_ = count;
}

std::vector<SeenEvent> EventApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<SeenEvent> EventApp::events_for(const std::string& id) const {
    std::lock_guard lock(mutex_);
    std::vector<SeenEvent> out;
    for (const auto& e : events_) {
        if (e.id == id) out.push_back(e);
    }
    return out;
}

// The predicate counts this id's events afresh on each wake-up; for example, with n 3 and two
// events recorded it keeps waiting, and it returns false only once kRunDeadline passes.
bool EventApp::wait_for(const std::string& id, std::size_t n) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kRunDeadline, [&] {
        std::size_t count = 0;
        for (const auto& e : events_) count += e.id == id;
        return count >= n;
    });
}

// ---- PipelineWorld -----------------------------------------------------------------

PipelineWorld::PipelineWorld() {
    // Starts from the build's configuration and then sends the meetings and model traffic to the
    // fake servers instead.
    state::BuildConfig config = state::BuildConfig::from_build();
    config.meetings_base_url = server.base_url();
    config.model_base_url = models.base_url();
    config.whisper_temperature_inc = 0.0f;
    config.model_sha1 = {};  // the generated models are taken by their size
    state = state::AppState::create(dir / "data", config, std::make_unique<platform::secrets::MemoryStore>());
    app.manage<state::AppState>(state);
    util::Runtime::Options options;
    options.workers = 2;
    runtime_ = std::make_unique<util::Runtime>(util::real_clock(), options);
}

PipelineWorld::~PipelineWorld() { runtime_.reset(); }

void PipelineWorld::sign_in(const nlohmann::json& claims) {
    access_token_ = make_access_token(claims);
    // The token expires 3600 seconds after signing in and comes with no refresh token.
    state->tokens = state::Tokens{access_token_, std::nullopt, util::unix_seconds_now() + 3600};
}

meeting::LocalMeeting PipelineWorld::add_meeting(state::Mode mode, meeting::MeetingStatus status,
                                                 const std::string& started_at) {
    meeting::LocalMeeting m;
    m.id = util::new_uuid_v4().value();
    m.title = "Weekly sync";
    m.platform = "zoom";
    m.attendees = {meeting::Attendee{"bo@example.test", "Bo"}};
    m.started_at = started_at;
    m.ended_at = "2026-03-01T10:30:00+00:00";
    m.mode = mode;
    m.consent = meeting::Consent{"1", "This call is recorded.", started_at, "dialog", true};
    m.status = status;
    // A failed save becomes an exception, because the callers are test setups that cannot go on
    // without the record.
    if (auto saved = meeting::save_meeting(state->meetings_dir, m); !saved) {
        throw std::runtime_error("cannot save a test meeting: " + saved.error().full_text());
    }
    return m;
}

std::filesystem::path PipelineWorld::folder(const std::string& id) const { return state->meetings_dir / id; }
std::filesystem::path PipelineWorld::mic(const std::string& id) const { return folder(id) / "mic.wav"; }
std::filesystem::path PipelineWorld::system(const std::string& id) const { return folder(id) / "system.wav"; }

void PipelineWorld::write_recording(const std::filesystem::path& path) const {
    // 32000 samples, which is two seconds at 16000 samples a second, of a 440 Hz sine with a peak
    // of 8000, about a quarter of the int16 range.
    std::vector<int16_t> samples(16000 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
    }
    // Creating the folder lets this work even before any record has been saved for that id.
    std::filesystem::create_directories(path.parent_path());
    write_pcm16_wav(path, samples);
}

void PipelineWorld::install_model(const std::string& model, const WhisperModelDims& dims) const {
    // model_path fails for a model name it does not accept, and its error text becomes the
    // exception.
    auto path = transcribe::model_path(state->data_dir, model);
    if (!path) throw std::runtime_error(path.error().full_text());
    std::filesystem::create_directories(path->parent_path());
    write_whisper_model(*path, dims);
}

void PipelineWorld::set_settings(const state::Settings& settings) {
    std::lock_guard lock(state->settings_lock);
    state->settings = settings;
}

meeting::LocalMeeting PipelineWorld::load(const std::string& id) const {
    auto m = meeting::load_meeting(state->meetings_dir, id);
    // Throwing instead of returning an empty value makes a test that reads a vanished record stop
    // right there.
    if (!m) throw std::runtime_error("meeting " + id + " does not load");
    return *m;
}

NoFileGrowth::NoFileGrowth() {
    // Left at its default, SIGXFSZ would end the process at the first write past the limit; while
    // it is ignored, that write fails with EFBIG ("File too large") instead.
    std::signal(SIGXFSZ, SIG_IGN);
    if (getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit none = old_;
    // Only the soft limit is lowered, so the destructor may raise it back to old_ without any
    // privilege.
    none.rlim_cur = 0;
    if (setrlimit(RLIMIT_FSIZE, &none) != 0) throw std::runtime_error("setrlimit failed");
}

// Restores the saved limits; SIGXFSZ stays ignored afterwards.
NoFileGrowth::~NoFileGrowth() { setrlimit(RLIMIT_FSIZE, &old_); }

// Each tuple becomes a [start, end, text] array under data.segments, giving a body shaped as
// {"data":{"segments":[[start,end,"text"],...]}}.
std::string segments_reply(const std::vector<std::tuple<double, double, std::string>>& segments) {
    util::json::Value list = util::json::Value::array();
    for (const auto& [start, end, text] : segments) list.push_back({start, end, text});
    return util::json::write_compact(util::json::Value{{"data", {{"segments", list}}}});
}

}  // namespace tolvan::test
