// A recording's capture: the thread "tolvan-capture" that owns the microphone
// and system-audio streams of one recording, writing mic.wav and system.wav in
// the meeting's folder and keeping one level per source for the meters.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "capture/channel.h"
#include "capture/writer.h"
#include "platform/audio/backend.h"
#include "util/error.h"

namespace tolvan::capture {

// How the capture thread ended: its result, or a crash of its own.
struct CaptureOutcome {
    Result<void> result;
    bool panicked = false;
};

// The capture thread. Released without being joined, it is left to end by
// itself.
class CaptureThread {
public:
    CaptureThread(std::thread thread, std::shared_ptr<CaptureOutcome> outcome);
    CaptureThread(CaptureThread&&) noexcept = default;
    CaptureThread& operator=(CaptureThread&& other) noexcept;
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;
    ~CaptureThread();

    // Waits for the thread to end and gives its result.
    Result<void> join();

private:
    std::thread thread_;
    std::shared_ptr<CaptureOutcome> outcome_;
};

// The command side's hold on a running capture. Sending on `stop`, or letting
// the handle go, tells the thread to stop; it then closes both streams and
// finishes both files. Move-only.
struct CaptureHandle {
    Sender<std::monostate> stop;
    std::shared_ptr<LevelCell> mic_level;
    std::shared_ptr<LevelCell> system_level;
    std::optional<CaptureThread> thread;
};

// Creates the folder, starts the capture thread on the machine's audio backend
// and waits until both streams run or the start has failed. Blocking: run it on
// the blocking pool.
Result<CaptureHandle> start_capture(const std::filesystem::path& folder);
Result<CaptureHandle> start_capture(const std::filesystem::path& folder,
                                    std::shared_ptr<platform::audio::Backend> backend);

// Stops the capture and waits until both files are finished. Errors:
// "capture thread panicked", or the text of a file that could not be finished.
Result<void> stop_capture(CaptureHandle handle);

}  // namespace tolvan::capture
