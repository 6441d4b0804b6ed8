// start_recording and stop_recording on the scripted audio backend and the
// in-memory shell: the order of the checks, what is written, the starting
// flag and the recording lock, the events, and every failure of a start and
// of a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "commands/recording.h"
#include "fixtures/services/identity.h"
#include "lib/menu.h"
#include "platform/audio/scripted_backend.h"
#include "platform/secrets/memory_store.h"
#include "platform/shell/memory_app.h"
#include "support/failing_random.h"
#include "support/temp_dir.h"
#include "support/wav_reader.h"
#include "util/time.h"

namespace tolvan::commands {
namespace {

namespace audio = platform::audio;
namespace fs = std::filesystem;
using audio::ScriptedAudio;
using meeting::MeetingStatus;
using nlohmann::json;
using platform::shell::MemoryApp;
using Step = ScriptedAudio::Step;
using test::TempDir;

// A one-pixel image, enough for the fixture's build_tray call to succeed.
constexpr std::uint8_t kIcon[4] = {0, 0, 0, 255};

// A safety net only: nothing here waits for long.
constexpr std::chrono::seconds kBound{20};

// The keyring item of a signed-in user.
std::unique_ptr<platform::secrets::MemoryStore> signed_in_store() {
    // An access token carrying a zunoId, which is what counts as signed in; SignedOutIsRefused
    // shows that a token with only an email is refused. There is no refresh token.
    state::Tokens tokens{test::make_access_token({{"zunoId", "zu-1"}, {"email", "ann@x.example"}}), std::nullopt,
                         4102444800};
    // The store holds the serialized tokens as its one keyring item.
    return std::make_unique<platform::secrets::MemoryStore>(state::tokens_json(tokens));
}

// An audio backend that holds the start at the microphone until the test lets
// it go, so a start can be caught in its starting state.
class GatedBackend : public audio::Backend {
public:
    // Only default_input_device is gated; every other call goes straight to the wrapped backend.
    explicit GatedBackend(std::shared_ptr<audio::Backend> inner) : inner_(std::move(inner)) {}

    // Returns false if no start reached the microphone within kBound, so the test fails instead of
    // hanging.
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return entered_; });
    }
    // open_ is set and waiters are notified under mutex_, the same lock default_input_device waits
    // on, so the wake-up cannot be missed.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    // Marks that the start has arrived, then blocks until open() is called. The inner scope
    // releases mutex_ before the wrapped backend is called. The predicate waits cope with open()
    // being called before this point and with spurious wake-ups.
    Result<std::optional<audio::InputDevice>> default_input_device() override {
        {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            // This wait has no time bound, so every test that uses the gate must call open()
            // before it joins the thread that started.
            changed_.wait(lock, [&] { return open_; });
        }
        return inner_->default_input_device();
    }
    Result<audio::InputConfig> default_input_config(const audio::InputDevice& d) override {
        return inner_->default_input_config(d);
    }
    Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::InputDevice& d, std::uint16_t c,
                                                                   std::uint32_t r, audio::InputCallback on_data,
                                                                   audio::StreamErrorCallback on_error) override {
        return inner_->build_input_stream(d, c, r, std::move(on_data), std::move(on_error));
    }
    Result<audio::SystemAudioContent> system_audio_content() override { return inner_->system_audio_content(); }
    Result<std::unique_ptr<audio::SystemAudioStream>> create_system_stream(
        const std::string& output, const audio::SystemStreamConfig& config) override {
        return inner_->create_system_stream(output, config);
    }

private:
    std::shared_ptr<audio::Backend> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Set once, by the start thread; read by wait_entered.
    bool entered_ = false;
    // Set once, by the test through open(); read by the gated call.
    bool open_ = false;
};

// Gives "" for a failed or non-string reply instead of throwing from get, so a later stored("")
// fails with an expectation.
std::string id_of(const Result<json>& r) { return r.ok() && r->is_string() ? r->get<std::string>() : ""; }

// Builds the command's arguments nested under "args", as the shell passes them; consent is
// confirmed unless the caller says otherwise.
json start_args(json title = "Weekly sync", bool consent = true) {
    return json{{"args", {{"title", title}, {"consentConfirmed", consent}}}};
}

class Recording : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir_ exists before state_ and app_ use paths
    // under it. The app then manages the state, and a tray is built so that tray clicks can reach
    // the stop command.
    Recording()
        : state_(state::AppState::create(dir_ / "data", config(), signed_in_store())),
          app_(dir_ / "data") {
        app_.manage(state_);
        EXPECT_TRUE(app_.build_tray(lib::tray_spec(platform::shell::Image{kIcon, 1, 1})).ok());
    }

    static state::BuildConfig config() {
        state::BuildConfig c;
        c.version = "0.1.1";
        c.app_identifier = "example.tolvan.test";
        return c;
    }

    std::shared_ptr<audio::Backend> scripted(ScriptedAudio::Script script = {}) {
        // Each call replaces audio_, so the test's checks always read the backend made last;
        // earlier backends stay alive only through their own holders.
        audio_ = std::make_shared<ScriptedAudio>(std::move(script));
        return audio_->backend();
    }

    Result<json> start(json args, std::shared_ptr<audio::Backend> backend) {
        // start_recording runs asynchronously; block_on waits here for its result.
        return util::Runtime::process().block_on(start_recording(*state_, app_, std::move(args), std::move(backend)));
    }

    // Replaces the state with one whose keyring item holds `item` (none: no item).
    void restart_with_item(std::optional<std::string> item) {
        auto store = item ? std::make_unique<platform::secrets::MemoryStore>(*item)
                          : std::make_unique<platform::secrets::MemoryStore>();
        // Uses a fresh "data2" folder, so the new state starts with no meetings from the old one.
        state_ = state::AppState::create(dir_ / "data2", config(), std::move(store));
    }

    // The meetings written so far, by id.
    std::vector<std::string> meeting_folders() const {
        std::vector<std::string> ids;
        std::error_code ec;
        // The error_code overload yields no entries when the meetings folder does not exist yet,
        // instead of throwing.
        for (const auto& e : fs::directory_iterator(state_->meetings_dir, ec)) ids.push_back(e.path().filename());
        return ids;
    }

    meeting::LocalMeeting stored(const std::string& id) const {
        // A failed load records an expectation failure and returns an empty meeting, because
        // ASSERT cannot be used in a function that returns a value.
        auto m = meeting::load_meeting(state_->meetings_dir, id);
        EXPECT_TRUE(m) << id;
        return m ? *m : meeting::LocalMeeting{};
    }

    bool recording() {
        // Takes the same lock the commands hold while they fill or clear the recording slot.
        std::lock_guard lock(state_->recording_lock);
        return state_->recording.has_value();
    }

    std::vector<json> recording_events() const {
        std::vector<json> out;
        for (const auto& e : app_.events()) {
            // Every event these tests produce should be recording-changed, and its payload is
            // whether a recording is running.
            EXPECT_EQ(e.name, "recording-changed");
            out.push_back(e.payload);
        }
        return out;
    }

    // The stop as the page sends it, the meetings it hands on kept in handed_.
    Result<json> stop() {
        // The handoff to the pipeline is replaced by one that only records the id and checks it is
        // given the fixture's own app.
        return stop_recording(*state_, app_, [this](platform::shell::App& app, const std::string& id) {
            EXPECT_EQ(&app, &app_);
            handed_.push_back(id);
        });
    }

    // Idle: no flag, no recording.
    void expect_idle() {
        // Both are checked because a start raises the starting flag before the recording slot is
        // filled.
        EXPECT_FALSE(state_->starting.load());
        EXPECT_FALSE(recording());
    }

    TempDir dir_;
    std::shared_ptr<state::AppState> state_;
    MemoryApp app_;
    std::shared_ptr<ScriptedAudio> audio_;
    std::vector<std::string> handed_;
};

TEST_F(Recording, StartWritesTheMeetingAndStopHandsItOn) {
    const auto before = util::now_utc();
    // The title has a double space inside and white space at both ends; only the ends are trimmed,
    // giving "Weekly  sync".
    auto started = start(json{{"args",
                               {{"title", "  Weekly  sync \t"},
                                {"calendarEventId", "ev-1"},
                                {"platform", "zoom"},
                                {"attendees", {{{"email", "a@x.example"}, {"name", "Ann"}}}},
                                {"consentConfirmed", true}}}},
                         scripted());
    ASSERT_TRUE(started.ok()) << started.error().full_text();
    ASSERT_TRUE(started->is_string());
    const std::string id = id_of(started);

    // The record as written at the start.
    auto m = stored(id);
    EXPECT_EQ(m.id, id);
    EXPECT_EQ(m.title, "Weekly  sync");
    EXPECT_EQ(m.calendar_event_id, "ev-1");
    EXPECT_EQ(m.platform, "zoom");
    ASSERT_EQ(m.attendees.size(), 1u);
    EXPECT_EQ(m.attendees[0].name, "Ann");
    // At the start the record says Recording and has no end time yet.
    EXPECT_EQ(m.status, MeetingStatus::Recording);
    EXPECT_FALSE(m.ended_at);
    // Private comes from a fresh state's settings; TheMeetingKeepsTheModeOfItsStart sets Standard
    // to show that the mode is taken from the settings.
    EXPECT_EQ(m.mode, state::Mode::Private);
    EXPECT_EQ(m.consent.notice, CONSENT_NOTICE);
    EXPECT_EQ(m.consent.notice_version, CONSENT_NOTICE_VERSION);
    // When consentConfirmed is true, the stored consent uses the app's notice and version, this
    // fixed method, and announced set to true.
    EXPECT_EQ(m.consent.method, "reminder-confirmed");
    EXPECT_TRUE(m.consent.announced);
    // started_at parses as RFC 3339 and is no earlier than the moment just before the call.
    EXPECT_GE(*util::parse_rfc3339(m.started_at), before);

    // The active recording holds the running capture and that meeting.
    {
        std::lock_guard lock(state_->recording_lock);
        ASSERT_TRUE(state_->recording);
        // The active recording holds a copy equal to what was written to disk.
        EXPECT_EQ(state_->recording->meeting, m);
        EXPECT_TRUE(state_->recording->capture.thread);
    }
    EXPECT_FALSE(state_->starting.load());
    EXPECT_TRUE(audio_->mic_running());
    EXPECT_TRUE(audio_->system_running());
    // A single event with payload true is sent once the capture runs.
    EXPECT_EQ(recording_events(), std::vector<json>{true});

    // Some audio, then the stop.
    ASSERT_TRUE(audio_->push_mic(std::span<const float>(std::vector<float>(4800, 0.25f))));
    ASSERT_TRUE(audio_->push_system(audio::OutputType::Audio,
                                    std::vector<std::vector<float>>{std::vector<float>(4800, 0.25f)}));
    auto stopped = stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error().full_text();
    // The stop replies with the id of the meeting it ended.
    EXPECT_EQ(*stopped, json(id));
    expect_idle();
    EXPECT_FALSE(audio_->mic_running());
    EXPECT_FALSE(audio_->system_running());

    auto after = stored(id);
    // The stop sets the status to Transcribing and records ended_at, without setting an error.
    EXPECT_EQ(after.status, MeetingStatus::Transcribing);
    ASSERT_TRUE(after.ended_at);
    EXPECT_GE(*after.ended_at, after.started_at);
    EXPECT_FALSE(after.error);
    EXPECT_EQ(after.title, m.title);
    EXPECT_EQ(after.consent, m.consent);
    // The stop adds one event, with payload false.
    EXPECT_EQ(recording_events(), (std::vector<json>{true, false}));
    // Handed to the pipeline once, after its record says "transcribing".
    EXPECT_EQ(handed_, std::vector<std::string>{id});

    // Both recordings are finished in the meeting's folder.
    const auto folder = state_->meetings_dir / id;
    auto mic = test::read_wav(folder / "mic.wav");
    auto sys = test::read_wav(folder / "system.wav");
    EXPECT_EQ(mic.data_size, 3200u);
    EXPECT_EQ(sys.data_size, 3200u);
    // The RIFF size field excludes the 8 bytes of the RIFF id and the field itself, so this holds
    // only once the header is rewritten at the end.
    EXPECT_EQ(mic.riff_size, mic.file_size - 8);
    EXPECT_EQ(sys.riff_size, sys.file_size - 8);
}

TEST_F(Recording, ConsentIsRefusedBeforeAnythingElse) {
    // With no consent and nobody signed in, the consent message wins, so consent is checked before
    // sign-in, and before any audio, disk or event.
    restart_with_item(std::nullopt);  // nobody signed in either
    auto r = start(start_args("t", false), scripted());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "Confirm that everyone on the call knows it is being recorded first.");
    EXPECT_TRUE(audio_->steps().empty());
    EXPECT_TRUE(meeting_folders().empty());
    EXPECT_TRUE(app_.events().empty());
    expect_idle();
}

TEST_F(Recording, SignedOutIsRefused) {
    // No keyring item; tokens whose access token names nobody.
    const std::optional<std::string> items[] = {
        std::nullopt,
        state::tokens_json({"a.b.c", "r", 4102444800}),
        state::tokens_json({test::make_access_token({{"email", "ann@x.example"}}), std::nullopt, 4102444800}),
    };
    // Each item restarts the state, so every case begins with no meetings and no starting flag.
    for (const auto& item : items) {
        restart_with_item(item);
        auto r = start(start_args(), scripted());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full_text(), "Sign in first.");
        EXPECT_TRUE(audio_->steps().empty());
        EXPECT_TRUE(meeting_folders().empty());
        EXPECT_TRUE(app_.events().empty());
        expect_idle();
    }
}

TEST_F(Recording, ArgumentFailuresAreTheShellsTexts) {
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {json::object(), "command start_recording missing required key args"},
        {json{{"title", "t"}, {"consentConfirmed", true}}, "command start_recording missing required key args"},
        {json{{"args", {{"consentConfirmed", true}}}},
         "invalid args `args` for command `start_recording`: missing field `title`"},
        {json{{"args", {{"title", nullptr}, {"consentConfirmed", true}}}},
         "invalid args `args` for command `start_recording`: invalid type: null, expected a string"},
        {json{{"args", {{"title", "t"}, {"consentConfirmed", nullptr}}}},
         "invalid args `args` for command `start_recording`: invalid type: null, expected a boolean"},
        {json{{"args", {{"title", "t"}, {"attendees", nullptr}, {"consentConfirmed", true}}}},
         "invalid args `args` for command `start_recording`: invalid type: null, expected a sequence"},
        // A bad argument wins over a refused consent: it is read first.
        {json{{"args", {{"title", 1}, {"consentConfirmed", false}}}},
         "invalid args `args` for command `start_recording`: invalid type: integer `1`, expected a string"},
    };
    // One backend serves every case, because none of them gets as far as the audio.
    auto backend = scripted();
    for (const auto& c : cases) {
        auto r = start(c.args, backend);
        ASSERT_FALSE(r.ok()) << c.args;
        EXPECT_EQ(r.error().full_text(), c.error) << c.args;
    }
    EXPECT_TRUE(audio_->steps().empty());
    EXPECT_TRUE(meeting_folders().empty());
    EXPECT_TRUE(app_.events().empty());
    expect_idle();
}

// Rows traced: an all-white-space or empty title becomes "Call"; a missing or null platform
// becomes "other", but "" and " Teams " are kept untrimmed; calendarEventId is stored only when
// given.
TEST_F(Recording, TitlePlatformAndAttendeesTakeTheirDefaults) {
    struct Case {
        json args;
        std::string title;
        std::string platform;
        std::optional<std::string> event;
    } cases[] = {
        {{{"title", " \t "}, {"consentConfirmed", true}}, "Call", "other", std::nullopt},
        {{{"title", ""}, {"consentConfirmed", true}}, "Call", "other", std::nullopt},
        // Unicode white space at both ends goes; inside it stays.
        {{{"title", "\u00a0\u2003Stand\u00a0up \u3000\n"}, {"consentConfirmed", true}}, "Stand\u00a0up", "other",
         std::nullopt},
        {{{"title", "x"}, {"platform", nullptr}, {"consentConfirmed", true}}, "x", "other", std::nullopt},
        {{{"title", "x"}, {"platform", ""}, {"consentConfirmed", true}}, "x", "", std::nullopt},
        {{{"title", "x"}, {"platform", " Teams "}, {"calendarEventId", "e"}, {"consentConfirmed", true}}, "x",
         " Teams ", "e"},
    };
    for (const auto& c : cases) {
        auto r = start(json{{"args", c.args}}, scripted());
        ASSERT_TRUE(r.ok()) << c.args << r.error().full_text();
        auto m = stored(id_of(r));
        EXPECT_EQ(m.title, c.title) << c.args;
        EXPECT_EQ(m.platform, c.platform) << c.args;
        EXPECT_EQ(m.calendar_event_id, c.event) << c.args;
        EXPECT_TRUE(m.attendees.empty());
        // Each case must stop, or the next start would be refused with "Already recording.".
        ASSERT_TRUE(stop().ok());
    }
}

TEST_F(Recording, TheMeetingKeepsTheModeOfItsStart) {
    {
        // The mode is changed under settings_lock, the lock that guards the settings.
        std::lock_guard lock(state_->settings_lock);
        state_->settings.mode = state::Mode::Standard;
    }
    auto r = start(start_args(), scripted());
    ASSERT_TRUE(r.ok());
    {
        std::lock_guard lock(state_->settings_lock);
        // Changing the settings while recording must not change the stored meeting; the mode was
        // taken at the start.
        state_->settings.mode = state::Mode::Private;
    }
    ASSERT_TRUE(stop().ok());
    EXPECT_EQ(stored(id_of(r)).mode, state::Mode::Standard);
}

TEST_F(Recording, ASecondStartWhileRecordingIsRefusedAndWritesNothing) {
    auto first = start(start_args(), scripted());
    ASSERT_TRUE(first.ok());
    auto second_audio = std::make_shared<ScriptedAudio>(ScriptedAudio::Script{});
    // The second start is refused before its own backend is touched and before any record is
    // written.
    auto second = start(start_args("other"), second_audio->backend());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().full_text(), "Already recording.");
    EXPECT_TRUE(second_audio->steps().empty());
    EXPECT_EQ(meeting_folders(), std::vector<std::string>{id_of(first)});
    EXPECT_FALSE(state_->starting.load());
    // Only the first start sent an event.
    EXPECT_EQ(recording_events(), std::vector<json>{true});
    ASSERT_TRUE(stop().ok());
}

TEST_F(Recording, AStartThatIsStillStartingHoldsOffOthersAndStops) {
    // The gate holds the first start at the microphone lookup; by then its record exists and the
    // starting flag is up, but the recording slot is still empty.
    auto gate = std::make_shared<GatedBackend>(scripted());
    std::optional<Result<json>> first;
    // first is written by the thread and read only after join, so the two threads never touch it
    // at once.
    std::thread t([&] { first = start(start_args("first"), gate); });
    ASSERT_TRUE(gate->wait_entered());

    // Starting: the record is written, nothing is active yet.
    EXPECT_TRUE(state_->starting.load());
    EXPECT_FALSE(recording());
    ASSERT_EQ(meeting_folders().size(), 1u);
    // The only folder is the first start's record, written before any audio step.
    const std::string first_id = meeting_folders()[0];

    auto other_audio = std::make_shared<ScriptedAudio>(ScriptedAudio::Script{});
    auto second = start(start_args("second"), other_audio->backend());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().full_text(), "Already recording.");
    EXPECT_TRUE(state_->starting.load());  // the flag still belongs to the first start
    EXPECT_TRUE(other_audio->steps().empty());
    EXPECT_EQ(meeting_folders(), std::vector<std::string>{first_id});

    // A stop finds nothing to stop yet.
    auto early = stop();
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().full_text(), "Not recording.");
    EXPECT_TRUE(app_.events().empty());

    // Releasing the gate lets the first start finish; only then is the recording active and the
    // event sent.
    gate->open();
    t.join();
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(**first, json(first_id));
    EXPECT_FALSE(state_->starting.load());
    EXPECT_TRUE(recording());
    EXPECT_EQ(stored(first_id).status, MeetingStatus::Recording);
    EXPECT_EQ(recording_events(), std::vector<json>{true});
    ASSERT_TRUE(stop().ok());
}

// Eight threads wait on one condition variable and are released together to make the starts
// overlap. Only one may get past the starting flag.
TEST_F(Recording, OfConcurrentStartsExactlyOneWins) {
    constexpr int kStarts = 8;
    auto backend = scripted();
    std::vector<std::optional<Result<json>>> results(kStarts);
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; ++i) {
        // All threads share one scripted backend; only the winner drives it.
        threads.emplace_back([&, i] {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return go; });
            }
            results[i] = start(start_args("start " + std::to_string(i)), backend);
        });
    }
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();

    std::vector<std::string> winners;
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        if (r->ok()) {
            winners.push_back(id_of(*r));
        } else {
            EXPECT_EQ(r->error().full_text(), "Already recording.");
        }
    }
    // Exactly one winner and exactly one folder: the losing starts write no record.
    ASSERT_EQ(winners.size(), 1u);
    EXPECT_EQ(meeting_folders(), winners);
    EXPECT_EQ(recording_events(), std::vector<json>{true});
    EXPECT_FALSE(state_->starting.load());
    ASSERT_TRUE(stop().ok());
}

TEST_F(Recording, ACaptureThatCannotStartLeavesAFailedMeetingAndAllowsANewStart) {
    ScriptedAudio::Script refused;
    // The failure comes at the system-audio step, after the microphone is already open.
    refused.fail_at = Step::SystemAudioContent;
    refused.failure = Error("connection refused");
    auto r = start(start_args(), scripted(refused));
    ASSERT_FALSE(r.ok());
    const std::string text = r.error().full_text();
    // The reply names the sound server and puts the backend's error text in parentheses.
    EXPECT_TRUE(text.starts_with("Could not reach the sound server for system-audio capture (connection refused)."))
        << text;
    expect_idle();
    EXPECT_TRUE(app_.events().empty());

    auto folders = meeting_folders();
    ASSERT_EQ(folders.size(), 1u);
    auto m = stored(folders[0]);
    EXPECT_EQ(m.status, MeetingStatus::Failed);
    // The stored error is the reply text behind a fixed prefix; ended_at stays empty because
    // nothing was recorded.
    EXPECT_EQ(m.error, "Recording could not start: " + text);
    EXPECT_FALSE(m.ended_at);
    // The microphone had started: its file stays, with a valid header.
    EXPECT_TRUE(audio_->wait_released(kBound));
    EXPECT_EQ(test::read_wav(state_->meetings_dir / folders[0] / "mic.wav").data_size, 0u);

    // At once, a new start works.
    auto again = start(start_args(), scripted());
    ASSERT_TRUE(again.ok()) << again.error().full_text();
    EXPECT_EQ(recording_events(), std::vector<json>{true});
    ASSERT_TRUE(stop().ok());
}

// Two ways of failing at the microphone: the backend reports no input device, or the device lookup
// itself fails.
TEST_F(Recording, NoMicrophoneAndNoSoundServerAreTheReplyAndTheStoredCause) {
    ScriptedAudio::Script none;
    none.has_input_device = false;
    ScriptedAudio::Script unreachable;
    unreachable.fail_at = Step::DefaultInputDevice;
    unreachable.failure = Error("Connection refused");
    const struct {
        ScriptedAudio::Script script;
        std::string text;
    } cases[] = {
        {none, "no microphone found"},
        {unreachable,
         "Could not reach the sound server (Connection refused). Make sure PulseAudio or PipeWire is running, "
         "then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = start(start_args(), scripted(c.script));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full_text(), c.text);
        // Each start leaves its own failed record.
        auto folders = meeting_folders();
        // Keeps only this case's record, found by its stored error text, since the second case
        // also sees the first case's folder.
        std::erase_if(folders,
                      [&](const std::string& id) { return stored(id).error != "Recording could not start: " + c.text; });
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(stored(folders[0]).status, MeetingStatus::Failed);
        // The system audio is never asked for.
        EXPECT_EQ(audio_->steps(), std::vector<std::string>{"default_input_device"});
        expect_idle();
    }
}

TEST_F(Recording, AFailedStartIsSavedAsFailedBeforeAnotherStartCanBegin) {
    // Watches the starting flag from another thread: the moment it is given
    // back, the record must already say failed, so a start or retry that
    // comes in then never acts on a record that is about to be overwritten.
    ScriptedAudio::Script refused;
    refused.fail_at = Step::SystemAudioContent;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> watching{true};
        std::optional<MeetingStatus> at_release;
        // The watcher spins until the flag goes up, then until it drops, and at that moment reads
        // this round's record.
        std::thread watcher([&] {
            while (watching && !state_->starting.load()) std::this_thread::yield();
            while (watching && state_->starting.load()) std::this_thread::yield();
            // Not reached by the flag's fall before the main thread stopped watching; at_release
            // stays empty and the round fails below.
            if (!watching) return;
            // This round's record, found by its title.
            for (const auto& id : meeting_folders()) {
                auto m = meeting::load_meeting(state_->meetings_dir, id);
                if (m && m->title == "round " + std::to_string(round)) at_release = m->status;
            }
        });
        auto r = start(start_args("round " + std::to_string(round)), scripted(refused));
        EXPECT_FALSE(r.ok());
        // Gives the watcher time to see the flag drop and read the record before watching is
        // turned off.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watching = false;
        watcher.join();
        ASSERT_TRUE(at_release) << "the watcher did not see the flag go";
        EXPECT_EQ(*at_release, MeetingStatus::Failed);
        expect_idle();
    }
}

TEST_F(Recording, ACaptureThreadThatThrowsWhileStartingLeavesTheMeetingFailed) {
    ScriptedAudio::Script crash;
    // The scripted capture thread throws at the Play step, while the start is still waiting for
    // it.
    crash.crash_at = Step::Play;
    auto r = start(start_args(), scripted(crash));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "capture thread ended");
    auto folders = meeting_folders();
    ASSERT_EQ(folders.size(), 1u);
    auto m = stored(folders[0]);
    EXPECT_EQ(m.status, MeetingStatus::Failed);
    // The stored error is the reply text behind the same prefix used for other failed starts.
    EXPECT_EQ(m.error, "Recording could not start: capture thread ended");
    EXPECT_TRUE(app_.events().empty());
    expect_idle();
}

// A shell whose event emission throws, as a failing page bridge might; the
// rest goes to an in-memory shell.
class ThrowingEmitApp : public platform::shell::App {
public:
    // Forwards everything to the in-memory shell except emit, which always throws, and
    // open_window, which returns an error.
    explicit ThrowingEmitApp(MemoryApp& inner) : inner_(inner) {}
    Result<void> emit(const std::string&, const tolvan::util::json::Record&) override { throw std::runtime_error("bridge gone"); }
    void exit(int code) override { inner_.exit(code); }
    Result<fs::path> app_data_dir() const override { return inner_.app_data_dir(); }
    Result<void> open_url(const std::string& url) override { return inner_.open_url(url); }
    Result<void> notify(const std::string& t, const std::string& b) override { return inner_.notify(t, b); }
    void set_command_handler(platform::shell::CommandHandler h) override { inner_.set_command_handler(std::move(h)); }
    void run_on_main_thread(std::function<void()> fn) override { inner_.run_on_main_thread(std::move(fn)); }
    Result<void> build_tray(platform::shell::TraySpec spec) override { return inner_.build_tray(std::move(spec)); }
    std::optional<platform::shell::Image> default_window_icon() const override { return inner_.default_window_icon(); }
    bool has_window(const std::string& l) const override { return inner_.has_window(l); }
    Result<void> show_window(const std::string& l) override { return inner_.show_window(l); }
    Result<void> unminimize_window(const std::string& l) override { return inner_.unminimize_window(l); }
    Result<void> focus_window(const std::string& l) override { return inner_.focus_window(l); }

protected:
    Result<void> open_window(const platform::shell::WindowSpec&) override { return Error("no windows here"); }

private:
    MemoryApp& inner_;
};

TEST_F(Recording, AnEventThatThrowsDoesNotUndoTheStart) {
    // The recording runs by the time the page is told: it is replied and kept
    // as recording, never turned into a failed start behind a running capture.
    ThrowingEmitApp thrower(app_);
    // The thrower manages the same state, so commands given this shell reach it.
    thrower.manage(state_);
    auto r = util::Runtime::process().block_on(start_recording(*state_, thrower, start_args(), scripted()));
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_TRUE(recording());
    EXPECT_FALSE(state_->starting.load());
    // The record keeps saying Recording, not Failed, even though telling the page threw.
    EXPECT_EQ(stored(id_of(r)).status, MeetingStatus::Recording);
    EXPECT_TRUE(audio_->mic_running());
    ASSERT_TRUE(stop().ok());
}

TEST_F(Recording, AStartWhoseRecordCannotBeWrittenStartsNoCapture) {
    // The meetings folder is a file: neither the record nor its folder can be made.
    test::write_file(state_->meetings_dir, "not a folder");
    auto r = start(start_args(), scripted());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "Not a directory");
    // No audio step ran: the record is written before any capture starts.
    EXPECT_TRUE(audio_->steps().empty());
    EXPECT_TRUE(app_.events().empty());
    expect_idle();

    // Once the folder can be made again, the next start works.
    fs::remove(state_->meetings_dir);
    auto again = start(start_args(), scripted());
    ASSERT_TRUE(again.ok()) << again.error().full_text();
    ASSERT_TRUE(stop().ok());
}

TEST_F(Recording, AStartWithoutRandomBytesForTheIdWritesNothing) {
    Result<json> r = Error("not run");
    {
        // The braces end the FailingRandom before the second start, which then gets random bytes
        // again.
        test::FailingRandom failing;
        r = start(start_args(), scripted());
    }
    ASSERT_FALSE(r.ok());
    // The reply's prefix names the id step; the rest is the random source's own error.
    EXPECT_TRUE(r.error().full_text().starts_with("cannot make a new id: cannot make random bytes: "))
        << r.error().full_text();
    EXPECT_TRUE(meeting_folders().empty());
    EXPECT_TRUE(audio_->steps().empty());
    EXPECT_TRUE(app_.events().empty());
    expect_idle();

    // The flag was not left behind: the next start works.
    auto again = start(start_args(), scripted());
    ASSERT_TRUE(again.ok()) << again.error().full_text();
    ASSERT_TRUE(stop().ok());
}

TEST_F(Recording, AFailedEventDoesNotFailTheCommands) {
    // Every emit now returns an error; both commands still succeed and the record moves on as
    // usual.
    app_.fail_emit("no page");
    auto r = start(start_args(), scripted());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(recording());
    auto s = stop();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(stored(id_of(r)).status, MeetingStatus::Transcribing);
}

TEST_F(Recording, StopTwiceSaysNotRecording) {
    auto r = start(start_args(), scripted());
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(stop().ok());
    auto second = stop();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().full_text(), "Not recording.");
    // The refused second stop sends no event.
    EXPECT_EQ(recording_events(), (std::vector<json>{true, false}));
    EXPECT_EQ(stored(id_of(r)).status, MeetingStatus::Transcribing);
}

TEST_F(Recording, StopWithNothingRecordedChangesNothing) {
    auto r = stop();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "Not recording.");
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(meeting_folders().empty());
}

TEST_F(Recording, AStopWhoseCaptureFailsKeepsTheMeetingAsFailed) {
    ScriptedAudio::Script crash;
    // The scripted capture thread throws when it is told to stop.
    crash.crash_at = Step::Stop;
    auto r = start(start_args(), scripted(crash));
    ASSERT_TRUE(r.ok());

    auto s = stop();
    ASSERT_FALSE(s.ok());
    // The reply is the capture's error text, and the record stores it unprefixed.
    EXPECT_EQ(s.error().full_text(), "capture thread panicked");
    expect_idle();
    // Nothing is handed to the pipeline, yet the false event is still sent.
    EXPECT_TRUE(handed_.empty());  // nothing to transcribe from a failed stop
    // The page is told, so it leaves its recording screen.
    EXPECT_EQ(recording_events(), (std::vector<json>{true, false}));

    auto m = stored(id_of(r));
    EXPECT_EQ(m.status, MeetingStatus::Failed);
    EXPECT_EQ(m.error, "capture thread panicked");
    ASSERT_TRUE(m.ended_at);
    // The failed stop still records a parseable end time.
    EXPECT_TRUE(util::parse_rfc3339(*m.ended_at));
    // The audio that was recorded stays for a retry.
    EXPECT_TRUE(fs::exists(state_->meetings_dir / id_of(r) / "mic.wav"));
    EXPECT_TRUE(fs::exists(state_->meetings_dir / id_of(r) / "system.wav"));

    // The failed stop cleared the recording slot, and a new start works at once.
    EXPECT_EQ(stop().error().full_text(), "Not recording.");
    auto again = start(start_args(), scripted());
    ASSERT_TRUE(again.ok()) << again.error().full_text();
    ASSERT_TRUE(stop().ok());
}

TEST_F(Recording, AStopWhoseRecordCannotBeWrittenStillEndsTheRecording) {
    auto r = start(start_args(), scripted());
    ASSERT_TRUE(r.ok());
    // meeting.json becomes a folder that nothing can be renamed over.
    const auto record = state_->meetings_dir / id_of(r) / "meeting.json";
    // meeting.json is replaced by a non-empty folder; renaming a file onto a non-empty directory
    // fails, so the stop cannot save the record.
    fs::remove(record);
    fs::create_directories(record / "blocker");

    auto s = stop();
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(s.error().full_text().empty());
    // The error reply has text but no chained causes.
    EXPECT_EQ(s.error().causes().size(), 0u);
    expect_idle();
    EXPECT_EQ(recording_events(), (std::vector<json>{true, false}));
    // The capture has ended and both files are finished.
    EXPECT_FALSE(audio_->mic_running());
    // A RIFF size of 36 is that of a file with the standard 44-byte header and no samples: the
    // file was finished even though the record could not be saved.
    EXPECT_EQ(test::read_wav(state_->meetings_dir / id_of(r) / "mic.wav").riff_size, 36u);
    EXPECT_EQ(stop().error().full_text(), "Not recording.");

    // A new start is allowed at once.
    auto again = start(start_args(), scripted());
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(stop().ok());
}

TEST_F(Recording, TheTraysStopEndsTheRecording) {
    auto r = start(start_args(), scripted());
    ASSERT_TRUE(r.ok());
    // The tray's stop runs the stop before click_tray_item returns, so the fixture is idle right
    // after it.
    app_.click_tray_item("stop");
    expect_idle();
    EXPECT_TRUE(audio_->wait_released(kBound));

    // The tray's stop hands the meeting to its pipeline, as the page's does.
    // This build has no model to fetch, so the run ends with the meeting failed
    // and its audio kept; the run must end before the app goes.
    const std::string id = id_of(r);
    // Polls until the pipeline has let go of the meeting and its status has moved off
    // Transcribing, for at most kBound.
    const auto give_up = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < give_up &&
           (state_->running_meetings.contains(id) || stored(id).status == MeetingStatus::Transcribing))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(state_->running_meetings.contains(id));
    const auto m = stored(id);
    EXPECT_EQ(m.status, MeetingStatus::Failed);
    EXPECT_TRUE(m.ended_at);
    EXPECT_TRUE(fs::exists(state_->meetings_dir / id / "mic.wav"));
    std::vector<std::string> names;
    for (const auto& e : app_.events()) names.push_back(e.name);
    // The first two events are the start's and the stop's recording-changed.
    EXPECT_EQ(names.front(), "recording-changed");
    EXPECT_EQ(names.at(1), "recording-changed");
    // Exactly two meeting-updated events: one for Transcribing, one for the end of the run.
    EXPECT_EQ(std::count(names.begin(), names.end(), "meeting-updated"), 2) << "transcribing, then the end";
}

TEST_F(Recording, TheTraysStopWithNothingRecordedDoesNothing) {
    // A window is added so the test can show that a tray stop with nothing recording opens no
    // window, shows none and exits nothing.
    app_.add_window("main");
    app_.click_tray_item("stop");
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(app_.window_ops().empty());
    EXPECT_TRUE(app_.exits().empty());
    EXPECT_TRUE(meeting_folders().empty());
    expect_idle();
}

}  // namespace
}  // namespace tolvan::commands
