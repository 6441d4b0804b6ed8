// A signed-in application for the pipeline's tests: a data folder, the shared
// fake's meetings service (transcription and upload) and model repository on
// 127.0.0.1, AppState built against them, and an application handle that
// records every "meeting-updated" together with what the record on disk and
// the running set held at that moment.
#pragma once

#include <sys/resource.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/services/fake_server.h"
#include "fixtures/services/meetings.h"
#include "fixtures/services/meetings_upload.h"
#include "fixtures/services/models.h"
#include "meeting/store.h"
#include "platform/shell/app.h"
#include "state/app_state.h"
#include "support/temp_dir.h"
#include "support/whisper_model.h"
#include "util/runtime.h"

namespace tolvan::test {

// One "meeting-updated" as the page would see it.
struct SeenEvent {
    std::string id;                                // the payload
    std::optional<meeting::MeetingStatus> status;  // the record on disk then; none when it did not load
    std::optional<std::string> error;
    bool running = false;  // the meeting was in the running set then
};

// An application handle that keeps the events; everything else is inert.
class EventApp final : public platform::shell::App {
public:
    Result<void> emit(const std::string& event, const util::json::Record& payload) override;
    void exit(int) override {}
    Result<std::filesystem::path> app_data_dir() const override { return Error("no data folder"); }
    Result<void> open_url(const std::string&) override { return ok(); }
    Result<void> notify(const std::string&, const std::string&) override { return ok(); }
    void set_command_handler(platform::shell::CommandHandler) override {}
    void run_on_main_thread(std::function<void()> fn) override { fn(); }
    Result<void> build_tray(platform::shell::TraySpec) override { return ok(); }
    std::optional<platform::shell::Image> default_window_icon() const override { return std::nullopt; }
    bool has_window(const std::string&) const override { return false; }
    Result<void> show_window(const std::string&) override { return ok(); }
    Result<void> unminimize_window(const std::string&) override { return ok(); }
    Result<void> focus_window(const std::string&) override { return ok(); }

    // Called with each event after it is recorded (on the pipeline's thread).
    void on_event(std::function<void(const SeenEvent&)> hook);
    // The next `count` emits throw instead of recording anything.
    void throw_next(int count);

    std::vector<SeenEvent> events() const;
    std::vector<SeenEvent> events_for(const std::string& id) const;
    // Waits until `id` has had `n` events (or the deadline passed).
    bool wait_for(const std::string& id, std::size_t n) const;

protected:
    Result<void> open_window(const platform::shell::WindowSpec&) override { return ok(); }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<SeenEvent> events_;
    std::vector<std::string> other_events_;
    std::function<void(const SeenEvent&)> hook_;
    int throw_next_ = 0;
};

class PipelineWorld {
public:
    PipelineWorld();
    ~PipelineWorld();

    TempDir dir;
    FakeServer server;
    FakeServer storage;  // the model repository's second host
    FakeMeetingsService meetings{server};
    FakeMeetingUpload upload{server};
    FakeModelRepository models{server, storage};
    std::shared_ptr<state::AppState> state;
    EventApp app;

    // Signs in with an access token carrying `claims` that is valid for an hour.
    void sign_in(const nlohmann::json& claims = {{"zunoId", "zuno-1"}, {"email", "ada@example.test"},
                                                  {"displayName", "Ada"}, {"orgSlug", "acme"}});
    std::string access_token() const { return access_token_; }

    // Saves a new meeting with that mode and status (a fresh id) and returns it.
    meeting::LocalMeeting add_meeting(state::Mode mode, meeting::MeetingStatus status,
                                      const std::string& started_at = "2026-03-01T10:00:00+00:00");
    std::filesystem::path folder(const std::string& id) const;
    std::filesystem::path mic(const std::string& id) const;
    std::filesystem::path system(const std::string& id) const;
    // Writes a short recording (a few seconds of tone) as mic.wav or system.wav.
    void write_recording(const std::filesystem::path& path) const;
    // Writes the generated whisper model as the model file of `model`.
    void install_model(const std::string& model = "base.en", const WhisperModelDims& dims = {}) const;
    void set_settings(const state::Settings& settings);

    meeting::LocalMeeting load(const std::string& id) const;

    // The runtime the pipelines run on: its own workers, gone before the
    // world's other members.
    util::Runtime& runtime() { return *runtime_; }

private:
    std::string access_token_;
    std::unique_ptr<util::Runtime> runtime_;
};

// While it lives, no file of this process can grow (RLIMIT_FSIZE 0, SIGXFSZ
// ignored), so every save of a record fails with the system's "File too
// large" while everything else goes on.
class NoFileGrowth {
public:
    NoFileGrowth();
    ~NoFileGrowth();
    NoFileGrowth(const NoFileGrowth&) = delete;
    NoFileGrowth& operator=(const NoFileGrowth&) = delete;

private:
    rlimit old_{};
};

// The transcription service's reply carrying these [start, end, text] segments.
std::string segments_reply(const std::vector<std::tuple<double, double, std::string>>& segments);

}  // namespace tolvan::test
