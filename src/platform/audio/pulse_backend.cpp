#include "platform/audio/pulse_backend.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace tolvan::platform::audio {

namespace {

// The server's default fragment is about two seconds; see PulseBackend::kFragment.
constexpr pa_usec_t kFragmentUsec = static_cast<pa_usec_t>(PulseBackend::kFragment.count()) * PA_USEC_PER_MSEC;

// Runs the body of a callback that the client library calls. An exception
// must not unwind through the library's C frames (the process would abort),
// so it ends here: what the callback was doing is dropped, and the caller
// carries on as after any other lost block or answer.
template <typename F>
bool at_callback_boundary(F body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        return false;
    }
}

// Delivered in place of a hole in the stream (whole frames at a time).
alignas(16) constexpr unsigned char kSilence[4096] = {};

class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// One connection to the server with a thread of its own. All use of the
// context happens with the mainloop lock held.
class Connection {
public:
    // Every wait is bounded by the options' time-out. With `overall`, the
    // waits of this connection together are bounded by it instead (counted
    // from now), for a question that must be answered within a given time.
    static Result<std::unique_ptr<Connection>> open(
        const PulseBackend::Options& options, std::optional<std::chrono::milliseconds> overall = std::nullopt) {
        const std::chrono::milliseconds bound = overall ? std::min(*overall, options.timeout) : options.timeout;
        std::unique_ptr<Connection> c(new Connection(bound, overall.has_value()));
        c->loop_ = pa_threaded_mainloop_new();
        if (!c->loop_) return Error("the sound-server connection could not be made");
        pa_threaded_mainloop_set_name(c->loop_, "tolvan-pulse");
        c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Tolvan Meet");
        if (!c->context_) return Error("the sound-server connection could not be made");
        pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
        if (pa_threaded_mainloop_start(c->loop_) < 0)
            return Error("the sound-server connection could not be made");

        MainloopLock lock(c->loop_);
        const char* server = options.server.empty() ? nullptr : options.server.c_str();
        if (pa_context_connect(c->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return c->context_error();
        pa_context* ctx = c->context_;
        const bool answered = c->wait([ctx] {
            pa_context_state_t s = pa_context_get_state(ctx);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!answered) return c->timeout_error();
        if (pa_context_get_state(ctx) != PA_CONTEXT_READY) return c->context_error();
        return Result<std::unique_ptr<Connection>>(std::move(c));
    }

    ~Connection() {
        if (!loop_) return;
        if (context_) {
            MainloopLock lock(loop_);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // With the lock held: waits until `done` holds or the bound has passed;
    // false on the time-out. The mainloop has no timed wait, so a timer on
    // the loop itself wakes it.
    template <typename F>
    bool wait(F done) {
        if (done()) return true;
        struct Timer {
            pa_threaded_mainloop* loop;
            bool fired = false;
        } timer{loop_};
        const pa_usec_t bound = static_cast<pa_usec_t>(timeout_.count()) * PA_USEC_PER_MSEC;
        const pa_usec_t end = deadline_ != 0 ? deadline_ : pa_rtclock_now() + bound;
        pa_time_event* event = pa_context_rttime_new(
            context_, end,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
                auto* t = static_cast<Timer*>(userdata);
                t->fired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        if (!event) return false;
        while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
        pa_threaded_mainloop_get_api(loop_)->time_free(event);
        return done();
    }

    // With the lock held: waits for an operation to end; on a time-out it is
    // cancelled, so its callback can no longer run.
    Result<void> wait_operation(pa_operation* op, const bool& done) {
        if (!op) return context_error();
        // The operation's end wakes the wait (its callback need not).
        pa_operation_set_state_callback(
            op, [](pa_operation*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            loop_);
        const bool answered =
            wait([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!answered) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!answered) return timeout_error();
        if (!done) return context_error();
        return ok();
    }

    Error context_error() const { return Error(pa_strerror(pa_context_errno(context_))); }

    Error timeout_error() const {
        return Error(fmt::format("the sound server did not answer within {:g} s",
                                 static_cast<double>(timeout_.count()) / 1000.0));
    }

private:
    Connection(std::chrono::milliseconds timeout, bool one_deadline)
        : timeout_(timeout),
          deadline_(one_deadline ? pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC
                                 : 0) {}

    static void on_state(pa_context*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(userdata)->loop_, 0);
    }

    std::chrono::milliseconds timeout_;
    pa_usec_t deadline_;  // 0: each wait has its own bound
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

struct ServerInfo {
    bool done = false;
    bool unreadable = false;  // the answer came but could not be kept
    std::string default_source;
    std::string default_sink;
};

Result<ServerInfo> server_info(Connection& c) {
    ServerInfo info;
    pa_operation* op = pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* i, void* userdata) {
            auto* out = static_cast<ServerInfo*>(userdata);
            out->unreadable = !at_callback_boundary([&] {
                if (i && i->default_source_name) out->default_source = i->default_source_name;
                if (i && i->default_sink_name) out->default_sink = i->default_sink_name;
            });
            out->done = true;
        },
        &info);
    if (auto r = c.wait_operation(op, info.done); !r) return r.error();
    if (info.unreadable) return Error("the sound server's answer could not be read");
    return info;
}

struct SourceInfo {
    bool done = false;
    bool found = false;
    bool is_monitor = false;
    pa_sample_spec spec{};
};

Result<SourceInfo> source_info(Connection& c, const std::string& name) {
    SourceInfo info;
    pa_operation* op = pa_context_get_source_info_by_name(
        c.context(), name.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
            auto* out = static_cast<SourceInfo*>(userdata);
            if (eol != 0 || !i) {
                out->done = true;
                return;
            }
            out->found = true;
            out->is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
            out->spec = i->sample_spec;
        },
        &info);
    // An unknown name ends the listing at once (found stays false).
    if (auto r = c.wait_operation(op, info.done); !r) return r.error();
    return info;
}

struct SinkInfo {
    bool done = false;
    bool found = false;
    bool unreadable = false;
    std::string monitor_source;
};

Result<SinkInfo> sink_info(Connection& c, const std::string& name) {
    SinkInfo info;
    pa_operation* op = pa_context_get_sink_info_by_name(
        c.context(), name.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
            auto* out = static_cast<SinkInfo*>(userdata);
            if (eol != 0 || !i) {
                out->done = true;
                return;
            }
            out->found = true;
            if (!at_callback_boundary([&] {
                    if (i->monitor_source_name) out->monitor_source = i->monitor_source_name;
                }))
                out->unreadable = true;
        },
        &info);
    if (auto r = c.wait_operation(op, info.done); !r) return r.error();
    if (info.unreadable) return Error("the sound server's answer could not be read");
    return info;
}

pa_buffer_attr fragment_attr(const pa_sample_spec& spec) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    return attr;
}

// A record stream on its own connection: reads every fragment on the
// mainloop thread and hands it to `deliver` (holes as silence).
class RecordStream {
public:
    using Deliver = void (*)(void* owner, const void* data, std::size_t bytes);

    RecordStream(std::unique_ptr<Connection> connection, pa_stream* stream, std::size_t frame_bytes,
                 void* owner, Deliver deliver)
        : connection_(std::move(connection)),
          stream_(stream),
          frame_bytes_(frame_bytes),
          owner_(owner),
          deliver_(deliver) {
        pa_stream_set_state_callback(stream_, &RecordStream::on_state, this);
        pa_stream_set_read_callback(stream_, &RecordStream::on_read, this);
    }

    ~RecordStream() {
        MainloopLock lock(connection_->loop());
        // What the server has already sent is part of the recording.
        drain();
        detach();
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_unref(stream_);
    }

    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    Connection& connection() { return *connection_; }

    // With the lock held: connects to the source and waits until the stream runs.
    Result<void> connect(const std::string& source, const pa_sample_spec& spec,
                         pa_stream_flags_t flags) {
        const pa_buffer_attr attr = fragment_attr(spec);
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
            return connection_->context_error();
        pa_stream* s = stream_;
        const bool answered = connection_->wait([s] {
            pa_stream_state_t st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        });
        if (!answered) return connection_->timeout_error();
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return connection_->context_error();
        return ok();
    }

    // With the lock held: lets fragments flow (they arrive once connected uncorked).
    Result<void> uncork() {
        struct Done {
            bool done = false;
            bool success = false;
            pa_threaded_mainloop* loop;
        } d{false, false, connection_->loop()};
        pa_operation* op = pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* userdata) {
                auto* out = static_cast<Done*>(userdata);
                out->success = success != 0;
                out->done = true;
                pa_threaded_mainloop_signal(out->loop, 0);
            },
            &d);
        if (auto r = connection_->wait_operation(op, d.done); !r) return r;
        if (!d.success) return connection_->context_error();
        return ok();
    }

    // With the lock held: no fragment is delivered after this.
    void detach() {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        owner_ = nullptr;
    }

    // With the lock held: disconnects and waits (bounded) for the server to
    // confirm that the stream has ended.
    Result<void> disconnect_and_wait() {
        drain();
        detach();
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return ok();
        if (pa_stream_disconnect(stream_) < 0) return connection_->context_error();
        pa_stream* s = stream_;
        const bool answered =
            connection_->wait([s] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); });
        if (!answered) return connection_->timeout_error();
        return ok();
    }

    // Called on the mainloop thread when the stream fails (with the lock held).
    void (*on_failure)(void* owner) = nullptr;

private:
    // With the lock held: hands on every fragment that has arrived and not
    // yet been read, before the stream stops delivering.
    void drain() {
        if (owner_ && pa_stream_get_state(stream_) == PA_STREAM_READY) read_all(stream_);
    }

    static void on_state(pa_stream* s, void* userdata) {
        auto* self = static_cast<RecordStream*>(userdata);
        if (pa_stream_get_state(s) == PA_STREAM_FAILED && self->owner_ && self->on_failure)
            (void)at_callback_boundary([&] { self->on_failure(self->owner_); });
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    }

    static void on_read(pa_stream* s, std::size_t, void* userdata) {
        static_cast<RecordStream*>(userdata)->read_all(s);
    }

    // A fragment whose delivery throws is dropped; the next one is handed on
    // as usual, so the recording goes on.
    void deliver(const void* data, std::size_t bytes) {
        (void)at_callback_boundary([&] { deliver_(owner_, data, bytes); });
    }

    void read_all(pa_stream* s) {
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (owner_) {
                if (data) {
                    // Fragments hold whole frames; anything else is cut off.
                    const std::size_t whole = bytes - bytes % frame_bytes_;
                    if (whole > 0) deliver(data, whole);
                } else {
                    // A hole: keep the timing with silence.
                    const std::size_t chunk = sizeof kSilence - sizeof kSilence % frame_bytes_;
                    std::size_t left = bytes - bytes % frame_bytes_;
                    while (left > 0) {
                        const std::size_t n = left < chunk ? left : chunk;
                        deliver(kSilence, n);
                        left -= n;
                    }
                }
            }
            pa_stream_drop(s);
        }
    }

    std::unique_ptr<Connection> connection_;
    pa_stream* stream_;
    std::size_t frame_bytes_;
    void* owner_;
    Deliver deliver_;
};

// ---- microphone ----

class PulseInputStream : public InputStream {
public:
    PulseInputStream(InputCallback on_data, StreamErrorCallback on_error, std::size_t reserve)
        : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {
        scratch_.reserve(reserve);
    }

    ~PulseInputStream() override { record_.reset(); }

    Result<void> open(const PulseBackend::Options& options, const std::string& source,
                      const pa_sample_spec& spec) {
        auto connection = Connection::open(options);
        if (!connection) return connection.error();
        Connection& c = **connection;
        MainloopLock lock(c.loop());
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_stream* s = pa_stream_new(c.context(), "Microphone", &spec, &map);
        if (!s) return c.context_error();
        // The microphone never follows the server to another source (which
        // could be a monitor): if it goes away, the stream just ends.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                    PA_STREAM_DONT_MOVE);
        record_ = std::make_unique<RecordStream>(std::move(connection).value(), s,
                                                 pa_frame_size(&spec), this, &PulseInputStream::deliver);
        record_->on_failure = &PulseInputStream::failed;
        return record_->connect(source, spec, flags);
    }

    Result<void> play() override {
        MainloopLock lock(record_->connection().loop());
        return record_->uncork();
    }

private:
    template <typename T>
    void deliver_typed(const std::function<void(std::span<const T>)>& fn, const void* data,
                       std::size_t bytes) {
        const std::size_t count = bytes / sizeof(T);
        if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) {
            fn(std::span<const T>(static_cast<const T*>(data), count));
            return;
        }
        // Misaligned memory is copied out first (rare, and the copy is reused).
        const std::size_t words = (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
        if (scratch_.size() < words) scratch_.resize(words);
        std::memcpy(scratch_.data(), data, bytes);
        fn(std::span<const T>(reinterpret_cast<const T*>(scratch_.data()), count));
    }

    static void deliver(void* owner, const void* data, std::size_t bytes) {
        auto* self = static_cast<PulseInputStream*>(owner);
        std::visit([&](const auto& fn) { self->deliver_typed(fn, data, bytes); }, self->on_data_);
    }

    static void failed(void* owner) {
        auto* self = static_cast<PulseInputStream*>(owner);
        if (self->on_error_) self->on_error_(Error("the microphone stream failed"));
    }

    InputCallback on_data_;
    StreamErrorCallback on_error_;
    std::vector<std::uint64_t> scratch_;
    std::unique_ptr<RecordStream> record_;
};

// ---- system audio ----

class PulseSystemStream : public SystemAudioStream {
public:
    PulseSystemStream(std::string source, pa_sample_spec spec)
        : source_(std::move(source)), spec_(spec) {}

    ~PulseSystemStream() override { record_.reset(); }

    Result<void> create(const PulseBackend::Options& options) {
        auto connection = Connection::open(options);
        if (!connection) return connection.error();
        Connection& c = **connection;
        MainloopLock lock(c.loop());
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_stream* s = pa_stream_new(c.context(), "System audio", &spec_, &map);
        if (!s) return c.context_error();
        record_ = std::make_unique<RecordStream>(std::move(connection).value(), s,
                                                 pa_frame_size(&spec_), this, &PulseSystemStream::deliver);
        return ok();
    }

    Result<void> add_output(SystemAudioHandler handler) override {
        MainloopLock lock(record_->connection().loop());
        handler_ = std::move(handler);
        return ok();
    }

    Result<void> start() override {
        MainloopLock lock(record_->connection().loop());
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        return record_->connect(source_, spec_, flags);
    }

    Result<void> stop() override {
        MainloopLock lock(record_->connection().loop());
        return record_->disconnect_and_wait();
    }

private:
    static void deliver(void* owner, const void* data, std::size_t bytes) {
        auto* self = static_cast<PulseSystemStream*>(owner);
        if (!self->handler_) return;
        // Mono: the fragment is the one planar channel.
        const AudioBuffer buffer{data, bytes};
        self->handler_(OutputType::Audio, std::span<const AudioBuffer>(&buffer, 1));
    }

    std::string source_;
    pa_sample_spec spec_;
    SystemAudioHandler handler_;
    std::unique_ptr<RecordStream> record_;
};

}  // namespace

PulseBackend::PulseBackend() : PulseBackend(Options{}) {}

PulseBackend::PulseBackend(Options options) : options_(std::move(options)) {}

Result<std::optional<InputDevice>> PulseBackend::default_input_device() {
    auto connection = Connection::open(options_, kDeviceQueryBound);
    if (!connection) return connection.error();
    Connection& c = **connection;
    MainloopLock lock(c.loop());
    auto server = server_info(c);
    if (!server) return server.error();
    // From here the server has answered: what is missing is the microphone.
    if (server->default_source.empty()) return std::optional<InputDevice>();
    auto source = source_info(c, server->default_source);
    if (!source) return source.error();
    if (!source->found) return std::optional<InputDevice>();
    // With no microphone the server often falls back to a monitor, which
    // would record the other side of the call as "me".
    if (source->is_monitor) return std::optional<InputDevice>();
    return std::optional<InputDevice>(InputDevice{server->default_source});
}

Result<InputConfig> PulseBackend::default_input_config(const InputDevice& device) {
    auto connection = Connection::open(options_);
    if (!connection) return connection.error();
    Connection& c = **connection;
    MainloopLock lock(c.loop());
    auto source = source_info(c, device.id);
    if (!source) return source.error();
    if (!source->found) return Error(fmt::format("the source {} does not exist", device.id));
    return InputConfig{source->spec.rate, static_cast<std::uint16_t>(source->spec.channels),
                       SampleFormat::F32};
}

Result<std::unique_ptr<InputStream>> PulseBackend::build_input_stream(const InputDevice& device,
                                                                      std::uint16_t channels,
                                                                      std::uint32_t sample_rate,
                                                                      InputCallback on_data,
                                                                      StreamErrorCallback on_error) {
    if (channels == 0) return Error("an input stream needs at least one channel");
    if (sample_rate == 0) return Error("an input stream needs a sample rate above 0 Hz");
    pa_sample_spec spec;
    switch (on_data.index()) {
        case 0: spec.format = PA_SAMPLE_FLOAT32NE; break;
        case 1: spec.format = PA_SAMPLE_S32NE; break;
        default: spec.format = PA_SAMPLE_S16NE; break;
    }
    spec.rate = sample_rate;
    spec.channels = static_cast<std::uint8_t>(channels > PA_CHANNELS_MAX ? 0 : channels);
    if (!pa_sample_spec_valid(&spec))
        return Error(fmt::format("the sound server cannot record {} channels at {} Hz", channels,
                                 sample_rate));
    // Room for a fragment of twice the asked size before anything grows (only
    // misaligned fragments are copied, which is rare).
    const std::size_t reserve = pa_usec_to_bytes(kFragmentUsec * 2, &spec) / sizeof(std::uint64_t);
    auto stream = std::make_unique<PulseInputStream>(std::move(on_data), std::move(on_error), reserve);
    if (auto r = stream->open(options_, device.id, spec); !r) return r.error();
    return std::unique_ptr<InputStream>(std::move(stream));
}

Result<SystemAudioContent> PulseBackend::system_audio_content() {
    auto connection = Connection::open(options_);
    if (!connection) return connection.error();
    Connection& c = **connection;
    MainloopLock lock(c.loop());
    auto server = server_info(c);
    if (!server) return server.error();
    SystemAudioContent content;
    if (server->default_sink.empty()) return content;
    auto sink = sink_info(c, server->default_sink);
    if (!sink) return sink.error();
    if (sink->found && !sink->monitor_source.empty()) content.outputs.push_back(sink->monitor_source);
    return content;
}

Result<std::unique_ptr<SystemAudioStream>> PulseBackend::create_system_stream(
    const std::string& output, const SystemStreamConfig& config) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channel_count);
    if (!pa_sample_spec_valid(&spec) || config.channel_count > PA_CHANNELS_MAX)
        return Error("the system-audio stream configuration is not valid");
    auto stream = std::make_unique<PulseSystemStream>(output, spec);
    if (auto r = stream->create(options_); !r) return r.error();
    return std::unique_ptr<SystemAudioStream>(std::move(stream));
}

}  // namespace tolvan::platform::audio
