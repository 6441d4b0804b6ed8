#include "platform/audio/scripted_backend.h"

#include <pthread.h>

#include <stdexcept>
#include <type_traits>

namespace tolvan::platform::audio {

namespace {

// Gives an empty name when pthread_getname_np fails, so a logged call never depends on a failed
// lookup.
std::string current_thread_name() {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace

class ScriptedInputStream : public InputStream {
public:
    explicit ScriptedInputStream(std::shared_ptr<ScriptedAudio> audio) : audio_(std::move(audio)) {}

    // Closing the stream clears the playing flag and both callbacks, so any later push_mic or
    // push_mic_error returns false instead of calling into a destroyed consumer.
    ~ScriptedInputStream() override {
        std::lock_guard lock(audio_->mutex_);
        audio_->calls_.push_back({"close_input_stream", current_thread_name()});
        audio_->mic_playing_ = false;
        audio_->mic_callback_.reset();
        audio_->mic_error_callback_.reset();
    }

    // A scripted failure returns before the flag is set, so the stream stays silent after a failed
    // play.
    Result<void> play() override {
        std::lock_guard lock(audio_->mutex_);
        if (auto r = audio_->step(ScriptedAudio::Step::Play, "play"); !r) return r;
        audio_->mic_playing_ = true;
        return ok();
    }

private:
    std::shared_ptr<ScriptedAudio> audio_;
};

class ScriptedSystemStream : public SystemAudioStream {
public:
    explicit ScriptedSystemStream(std::shared_ptr<ScriptedAudio> audio) : audio_(std::move(audio)) {}

    ~ScriptedSystemStream() override {
        std::lock_guard lock(audio_->mutex_);
        audio_->calls_.push_back({"release_system_stream", current_thread_name()});
        audio_->system_running_ = false;
        audio_->system_handler_.reset();
    }

    Result<void> add_output(SystemAudioHandler handler) override {
        std::lock_guard lock(audio_->mutex_);
        if (auto r = audio_->step(ScriptedAudio::Step::AddOutput, "add_output"); !r) return r;
        audio_->system_handler_ = std::move(handler);
        return ok();
    }

    Result<void> start() override {
        std::lock_guard lock(audio_->mutex_);
        if (auto r = audio_->step(ScriptedAudio::Step::Start, "start"); !r) return r;
        audio_->system_running_ = true;
        return ok();
    }

    // The flag is cleared before the step, so the stream counts as stopped even when the script
    // makes stop fail or throw.
    Result<void> stop() override {
        std::lock_guard lock(audio_->mutex_);
        audio_->system_running_ = false;
        return audio_->step(ScriptedAudio::Step::Stop, "stop");
    }

private:
    std::shared_ptr<ScriptedAudio> audio_;
};

class ScriptedBackend : public Backend {
public:
    explicit ScriptedBackend(std::shared_ptr<ScriptedAudio> audio) : audio_(std::move(audio)) {}
    // Wakes any wait_released caller once the last owner of the backend lets it go.
    ~ScriptedBackend() override { audio_->backend_released(); }

    Result<std::optional<InputDevice>> default_input_device() override {
        std::lock_guard lock(audio_->mutex_);
        if (auto r = audio_->step(ScriptedAudio::Step::DefaultInputDevice, "default_input_device"); !r)
            return r.error();
        // No device is a successful empty answer, not an error.
        if (!audio_->script_.has_input_device) return std::optional<InputDevice>();
        return std::optional<InputDevice>(InputDevice{"scripted-mic"});
    }

    Result<InputConfig> default_input_config(const InputDevice&) override {
        std::lock_guard lock(audio_->mutex_);
        if (auto r = audio_->step(ScriptedAudio::Step::DefaultInputConfig, "default_input_config"); !r)
            return r.error();
        return audio_->script_.input_config;
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice&,
                                                            std::uint16_t channels,
                                                            std::uint32_t sample_rate,
                                                            InputCallback on_data,
                                                            StreamErrorCallback on_error) override {
        std::lock_guard lock(audio_->mutex_);
        if (auto r = audio_->step(ScriptedAudio::Step::BuildInputStream, "build_input_stream"); !r)
            return r.error();
        // Recorded before the checks, so a test can still see the zero channel count or rate that
        // was refused.
        audio_->requested_channels_ = channels;
        audio_->requested_rate_ = sample_rate;
        // As a device layer does: a stream needs a channel and a rate.
        if (channels == 0) return Error("scripted: a stream needs at least one channel");
        if (sample_rate == 0) return Error("scripted: a stream needs a sample rate");
        audio_->mic_callback_ = std::move(on_data);
        audio_->mic_error_callback_ = std::move(on_error);
        // A rebuilt stream delivers nothing until play() is called on it.
        audio_->mic_playing_ = false;
        return std::unique_ptr<InputStream>(std::make_unique<ScriptedInputStream>(audio_));
    }

    Result<SystemAudioContent> system_audio_content() override {
        std::lock_guard lock(audio_->mutex_);
        if (auto r = audio_->step(ScriptedAudio::Step::SystemAudioContent, "system_audio_content"); !r)
            return r.error();
        return SystemAudioContent{audio_->script_.outputs};
    }

    Result<std::unique_ptr<SystemAudioStream>> create_system_stream(
        const std::string&, const SystemStreamConfig&) override {
        std::lock_guard lock(audio_->mutex_);
        if (auto r = audio_->step(ScriptedAudio::Step::CreateSystemStream, "create_system_stream"); !r)
            return r.error();
        return std::unique_ptr<SystemAudioStream>(std::make_unique<ScriptedSystemStream>(audio_));
    }

private:
    std::shared_ptr<ScriptedAudio> audio_;
};

ScriptedAudio::ScriptedAudio(Script script) : script_(std::move(script)) {}

std::shared_ptr<Backend> ScriptedAudio::backend() {
    std::lock_guard lock(mutex_);
    // Reset here so wait_released waits for the release of this backend, not an earlier one.
    released_ = false;
    return std::make_shared<ScriptedBackend>(shared_from_this());
}

void ScriptedAudio::backend_released() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_changed_.notify_all();
}

bool ScriptedAudio::wait_released(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // Returns true as soon as the flag is set, or false when the bound runs out first; with a 100
    // ms bound and no release, it returns false after about 100 ms.
    return released_changed_.wait_for(lock, bound, [&] { return released_; });
}

Result<void> ScriptedAudio::step(Step s, const char* name) {
    // Logged before the crash and failure checks, so a step that throws or fails still shows in
    // calls() and steps().
    calls_.push_back({name, current_thread_name()});
    // When crash_at and fail_at name the same step, the throw wins.
    if (script_.crash_at == s) throw std::runtime_error(std::string("scripted crash at ") + name);
    if (script_.fail_at == s) return script_.failure;
    return ok();
}

// The stored callback holds a function for one sample type; a block of another type is not
// converted but refused. A stream built with a float callback makes push_mic of int16 samples
// return false. The callback runs with the mutex held.
template <typename T>
static bool push_typed(std::optional<InputCallback>& callback, bool playing,
                       std::span<const T> block) {
    if (!playing || !callback) return false;
    using Fn = std::function<void(std::span<const T>)>;
    auto* fn = std::get_if<Fn>(&*callback);
    if (!fn) return false;
    (*fn)(block);
    return true;
}

bool ScriptedAudio::push_mic(std::span<const float> block) {
    std::lock_guard lock(mutex_);
    return push_typed(mic_callback_, mic_playing_, block);
}

bool ScriptedAudio::push_mic(std::span<const std::int32_t> block) {
    std::lock_guard lock(mutex_);
    return push_typed(mic_callback_, mic_playing_, block);
}

bool ScriptedAudio::push_mic(std::span<const std::int16_t> block) {
    std::lock_guard lock(mutex_);
    return push_typed(mic_callback_, mic_playing_, block);
}

bool ScriptedAudio::push_mic_error(const Error& error) {
    std::lock_guard lock(mutex_);
    if (!mic_playing_ || !mic_error_callback_) return false;
    (*mic_error_callback_)(error);
    return true;
}

bool ScriptedAudio::push_system(OutputType type,
                                std::optional<std::vector<std::vector<float>>> channels) {
    std::lock_guard lock(mutex_);
    if (!system_running_ || !system_handler_) return false;
    // A missing payload is passed on as nullopt and still counts as delivered.
    if (!channels) {
        (*system_handler_)(type, std::nullopt);
        return true;
    }
    // Each buffer points into the caller's vectors and is valid only during the handler call. Two
    // channels of 480 floats give two buffers of 1920 bytes each; an empty channel gives a null
    // pointer with size 0.
    std::vector<AudioBuffer> buffers;
    for (const auto& c : *channels)
        buffers.push_back({c.empty() ? nullptr : c.data(), c.size() * sizeof(float)});
    (*system_handler_)(type, std::span<const AudioBuffer>(buffers));
    return true;
}

std::vector<ScriptedAudio::Call> ScriptedAudio::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Only the step names, in call order, without the threads.
std::vector<std::string> ScriptedAudio::steps() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.step);
    return out;
}

std::uint16_t ScriptedAudio::requested_channels() const {
    std::lock_guard lock(mutex_);
    return requested_channels_;
}

std::uint32_t ScriptedAudio::requested_rate() const {
    std::lock_guard lock(mutex_);
    return requested_rate_;
}

bool ScriptedAudio::mic_running() const {
    std::lock_guard lock(mutex_);
    return mic_playing_;
}

bool ScriptedAudio::system_running() const {
    std::lock_guard lock(mutex_);
    return system_running_;
}

}  // namespace tolvan::platform::audio
