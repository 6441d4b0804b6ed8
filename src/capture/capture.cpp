#include "capture/capture.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "capture/mic.h"
#include "capture/system.h"

namespace tolvan::capture {

namespace audio = platform::audio;

namespace {

using Report = Result<void>;

// Creates the folder and its missing parents, private to the user; an
// existing folder is fine.
Result<void> create_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return ok();
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return Error(std::system_category().message(errno));
    }
    if (!std::filesystem::is_directory(folder, ec))
        return Error(std::system_category().message(EEXIST));
    return ok();
}

// The body of the capture thread: open the microphone, then the system audio,
// report once, record until told to stop, close both streams, finish both files.
Result<void> run_capture(Sender<Report> ready, Receiver<std::monostate> stop,
                         const std::filesystem::path& mic_path,
                         const std::filesystem::path& system_path,
                         const std::shared_ptr<LevelCell>& mic_level,
                         const std::shared_ptr<LevelCell>& system_level, audio::Backend& backend) {
    // Declared first, so they are released last: a writer that was made is
    // finalized as the thread ends, after any report.
    auto mic_slot = writer_slot();
    auto system_slot = writer_slot();

    auto mic = start_mic_stream(backend, mic_slot, mic_level, mic_path);
    if (!mic) {
        ready.send(Error(mic.error().full_text()));
        return mic.error();
    }
    std::unique_ptr<audio::InputStream> mic_stream = std::move(mic).value();

    auto system = start_system_audio(backend, system_slot, system_level, system_path);
    if (!system) {
        // No microphone callback runs once the failure is reported.
        mic_stream.reset();
        ready.send(Error(system.error().full_text()));
        return system.error();
    }
    std::unique_ptr<SystemAudio> system_stream = std::move(system).value();

    ready.send(ok());
    ready.close();

    // A message or the sender's departure: both mean stop.
    (void)stop.recv();

    mic_stream.reset();
    system_stream->close();  // waits (bounded) for the backend to confirm the stop
    system_stream.reset();

    if (auto r = finish_writer(*mic_slot); !r) return r;
    if (auto r = finish_writer(*system_slot); !r) return r;
    return ok();
}

}  // namespace

CaptureThread::CaptureThread(std::thread thread, std::shared_ptr<CaptureOutcome> outcome)
    : thread_(std::move(thread)), outcome_(std::move(outcome)) {}

CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        outcome_ = std::move(other.outcome_);
    }
    return *this;
}

CaptureThread::~CaptureThread() {
    if (thread_.joinable()) thread_.detach();
}

Result<void> CaptureThread::join() {
    if (!thread_.joinable()) return Error("capture thread panicked");
    thread_.join();
    if (outcome_->panicked) return Error("capture thread panicked");
    return outcome_->result;
}

Result<CaptureHandle> start_capture(const std::filesystem::path& folder) {
    return start_capture(folder, audio::default_backend());
}

Result<CaptureHandle> start_capture(const std::filesystem::path& folder,
                                    std::shared_ptr<audio::Backend> backend) {
    if (auto r = create_folder(folder); !r) return r.error();

    auto mic_path = folder / "mic.wav";
    auto system_path = folder / "system.wav";
    auto mic_level = std::make_shared<LevelCell>();
    auto system_level = std::make_shared<LevelCell>();

    auto [stop_tx, stop_rx] = make_channel<std::monostate>();
    auto [ready_tx, ready_rx] = make_channel<Report>();

    auto outcome = std::make_shared<CaptureOutcome>();
    std::thread thread;
    try {
        thread = std::thread([ready = std::move(ready_tx), stop = std::move(stop_rx),
                              mic_path = std::move(mic_path), system_path = std::move(system_path),
                              mic_level, system_level, backend = std::move(backend),
                              outcome]() mutable {
            pthread_setname_np(pthread_self(), "tolvan-capture");
            try {
                outcome->result = run_capture(std::move(ready), std::move(stop), mic_path,
                                              system_path, mic_level, system_level, *backend);
            } catch (...) {
                // Nothing crosses the thread: a crash is what stop_capture reports.
                outcome->panicked = true;
            }
        });
    } catch (const std::system_error& e) {
        return Error(e.code().message());
    }
    CaptureThread capture_thread(std::move(thread), outcome);

    // Every step of the start is bounded by the backend, so the report comes.
    std::optional<Report> report = ready_rx.recv();
    if (!report) return Error("capture thread ended");
    if (!*report) return report->error();
    return CaptureHandle{std::move(stop_tx), std::move(mic_level), std::move(system_level),
                         std::move(capture_thread)};
}

Result<void> stop_capture(CaptureHandle handle) {
    (void)handle.stop.send(std::monostate{});
    std::optional<CaptureThread> thread = std::move(handle.thread);
    handle.thread.reset();
    if (!thread) return ok();
    return thread->join();
}

}  // namespace tolvan::capture
