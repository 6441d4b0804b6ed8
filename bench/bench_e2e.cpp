// The whole program, measured as a user meets it, printed as one table: cold
// start to the window shown; CPU and private memory idle on the home screen
// and while recording with the recording screen shown; private-mode
// processing of a 10-minute two-track meeting (with a random-weight model);
// the memory peak of a standard-mode run of a one-hour two-track meeting;
// list_meetings over 1,000 stored hour-long meetings, network_log over a
// 100 MB log. CPU and memory are those of the whole process tree, the
// program and every WebKit process it starts (process_tree.h); memory is
// private memory, RssAnon and PSS, since resident size is mostly shared
// libraries. A row whose feature this build does not have yet says so
// instead of a figure.
// Run it in the test session: bench/e2e_bench.sh
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "call_audio.h"
#include "process_tree.h"
#include "e2e/harness.h"
#include "e2e/keyring.h"
#include "fixtures/services/meetings.h"
#include "fixtures/services/meetings_upload.h"
#include "fixtures/services/models.h"
#include "integration/shell/x11_window.h"
#include "meeting/store.h"
#include "state/settings.h"
#include "support/wav_fixture.h"
#include "util/hash.h"
#include "util/uuid.h"

// Last: Xlib defines macros (Status, None, ...) that other headers use as names.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tolvan::e2e::App;
using tolvan::e2e::kCalendarPath;
using tolvan::e2e::TestHome;
using nlohmann::json;

struct Row {
    std::string what;
    std::string figure;
};
std::vector<Row> rows;

void row(std::string what, std::string figure) {
    std::fprintf(stderr, "  %s: %s\n", what.c_str(), figure.c_str());
    rows.push_back({std::move(what), std::move(figure)});
}

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

using tolvan::bench::cpu_between;
using tolvan::bench::describe_cpu;
using tolvan::bench::describe_memory;
using tolvan::bench::load_average;
using tolvan::bench::sample_tree;

// The machine's load around a figure (the machine is shared).
std::string load_note(double before) { return fmt(" (load average %.1f", before) + fmt(" -> %.1f)", load_average()); }

// CPU of the whole tree of `pid` over `seconds` of wall time, nothing asked of it meanwhile.
tolvan::bench::CpuUse tree_cpu_over(pid_t pid, int seconds) {
    const auto before = sample_tree(pid, false);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = sample_tree(pid, false);
    return cpu_between(before, after, std::chrono::duration<double>(Clock::now() - t0).count());
}

// The user's claims in the keyring's stored tokens.
const json kUser = {{"zunoId", "zuno-bench"}, {"email", "ada@example.test"}, {"displayName", "Ada"}, {"orgSlug", "tolvan"}};

// Waits until the page's bridge is there and its script has run.
bool page_ready(App& app) {
    return tolvan::e2e::poll(
        [&] {
            auto r = app.execute("return !!(window.__TOLVAN__ && document.getElementById('app'));");
            return r && r->is_boolean() && r->get<bool>();
        },
        20s);
}

// A signed-in user on the home screen, idle, then recording a call from the
// page for `seconds` while speech plays into the call's output and the
// microphone, with the recording screen shown (redrawn every 500 ms, its dot
// pulsing). CPU and private memory of every process of the program.
void signed_in_rows(int idle_seconds, int seconds) {
    const std::string what_idle_cpu = "CPU idle on the home screen, signed in (" + std::to_string(idle_seconds) +
                                      " s; utime+stime over wall time, one core = 100 %)";
    const std::string what_idle_mem = "private memory idle on the home screen (RssAnon/PSS per process, MiB)";
    const std::string what_cpu = "CPU while recording " + std::to_string(seconds) +
                                 " s of two-sided speech, recording screen shown (one core = 100 %)";
    const std::string what_threads = "the native process's threads while recording (one core = 100 %)";
    const std::string what_mem = "private memory at the end of that recording (RssAnon/PSS per process, MiB)";
    TestHome home;
    tolvan::e2e::Services services;
    services.calendar.get(kCalendarPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"events":[]})", "application/json");
    });
    tolvan::e2e::clear_stored_tokens();
    tolvan::e2e::store_signed_in_tokens(kUser);
    App app(home, {services.env(), "recording"});
    auto fail = [&](const std::string& why) {
        for (const auto& what : {what_idle_cpu, what_idle_mem, what_cpu, what_threads, what_mem}) row(what, why);
        tolvan::e2e::clear_stored_tokens();
    };
    if (!app.start() || !page_ready(app)) return fail("program did not start: " + app.error());
    if (!app.wait_for("button[data-act='record']", 20s)) return fail("no record button");
    const pid_t pid = app.pid();

    // Idle: the home screen drawn, nothing asked of the page meanwhile.
    std::this_thread::sleep_for(5s);
    double load = load_average();
    const auto idle = tree_cpu_over(pid, idle_seconds);
    row(what_idle_cpu, describe_cpu(idle) + load_note(load));
    row(what_idle_mem, describe_memory(sample_tree(pid, true)) +
                           fmt("; the native process's resident size (VmRSS) %.1f MiB", status_kb(pid, "VmRSS") / 1024.0));

    app.click("button[data-act='record']");
    if (!app.wait_for("form[data-form='consent']", 10s)) return fail("no consent dialog");
    app.execute("document.querySelector(\"input[name='title']\").value = 'Bench call'; return true;");
    app.click("input[name='told']");
    app.click("form[data-form='consent'] button[type='submit']");
    if (!app.wait_for("button[data-act='stop']", 20s)) return fail("recording did not start: " + app.stderr_text());

    const auto speech = home.file("speech.wav");
    tolvan::test::write_speech_wav(speech,
                                   {"the quarterly numbers look good", "we ship the release on friday",
                                    "please send the notes to everyone after the call"},
                                   0.5);
    std::unique_ptr<tolvan::test::ChildProcess> system_side, mic_side;
    auto play = [&](std::unique_ptr<tolvan::test::ChildProcess>& p, const char* device) {
        if (!p || !p->running()) {
            p = std::make_unique<tolvan::test::ChildProcess>(tolvan::test::ChildProcess::Options{
                {"/usr/bin/paplay", std::string("--device=") + device, speech.string()}, {}, {}, {}, {}});
        }
    };
    play(system_side, "sysout");
    play(mic_side, "micfeed");
    std::this_thread::sleep_for(2s);
    load = load_average();
    const auto before = sample_tree(pid, false);
    const auto threads_before = tolvan::bench::sample_threads(pid);
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
        play(system_side, "sysout");
        play(mic_side, "micfeed");
        std::this_thread::sleep_for(250ms);
    }
    const auto after = sample_tree(pid, true);
    const auto threads_after = tolvan::bench::sample_threads(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    system_side.reset();
    mic_side.reset();
    app.click("button[data-act='stop']");
    tolvan::e2e::poll(
        [&] {
            auto s = app.invoke("get_state");
            return s.first == "ok" && s.second["recording"].is_null();
        },
        20s);
    const auto meetings = tolvan::meeting::list_local_meetings(home.meetings_dir());
    if (meetings.size() != 1) return fail("no recording was stored");
    // Two decimals: the native process's share is near its 1 % mark, and the
    // kernel counts CPU time in 10 ms ticks (under 0.02 % over a minute).
    row(what_cpu, describe_cpu(cpu_between(before, after, wall), 2) + load_note(load));
    row(what_threads, tolvan::bench::describe_threads(threads_before, threads_after, wall, 2));
    row(what_mem, describe_memory(after));
    app.stop();
    tolvan::e2e::clear_stored_tokens();
}

// A 10-minute meeting with both recordings, left "transcribing" as by a
// program closed after the call: the next start resumes its pipeline, which
// fetches the model from the repository, transcribes both tracks on this
// computer (private mode) and uploads the transcript. Timed from the
// program's start until its record says "sent".
// The figure of a run whose meeting did not end "sent": where it stopped.
std::string not_sent_text(const std::optional<tolvan::meeting::LocalMeeting>& now) {
    return "not sent: " + (now ? std::string(tolvan::meeting::status_text(now->status)) + " " + now->error.value_or("")
                               : std::string("record unreadable"));
}

// A meeting whose recording has ended and waits in "transcribing", stored in
// the home's meetings folder: the next start of the program processes it.
bool store_ended_meeting(const TestHome& home, tolvan::meeting::LocalMeeting& meeting, const std::string& title,
                         tolvan::state::Mode mode, const std::string& ended_at) {
    meeting.id = tolvan::util::new_uuid_v4().value();
    meeting.title = title;
    meeting.platform = "meet";
    meeting.started_at = "2026-12-01T10:00:00Z";
    meeting.ended_at = ended_at;
    meeting.mode = mode;
    meeting.consent = {"2", "This call is being recorded.", "2026-12-01T10:00:00Z", "dialog", true};
    meeting.status = tolvan::meeting::MeetingStatus::Transcribing;
    return static_cast<bool>(tolvan::meeting::save_meeting(home.meetings_dir(), meeting));
}

void private_processing_row() {
    const std::string what =
        "private-mode processing of a 10-minute two-track meeting (60 % silence), random-weight whisper model "
        "at tiny dimensions (384 state, 6 heads, 4 layers), no temperature fallback";
    TestHome home;
    tolvan::test::TempDir work;
    const auto t_fixture = Clock::now();
    const auto model = work / "ggml-tiny.en.bin";
    tolvan::bench::write_tiny_random_model(model);
    auto digest = tolvan::util::sha1_file_hex(model);
    if (!digest) return row(what, "model digest failed: " + digest.error().full_text());

    tolvan::meeting::LocalMeeting meeting;
    if (!store_ended_meeting(home, meeting, "Weekly planning", tolvan::state::Mode::Private, "2026-12-01T10:10:00Z")) {
        return row(what, "could not store the meeting");
    }
    const auto folder = home.meetings_dir() / meeting.id;
    const auto mic = tolvan::bench::write_call_wav(folder / "mic.wav", tolvan::bench::build_call(work.path()));
    // The other side: another phrase order and other pauses.
    const auto sys = tolvan::bench::write_call_wav(folder / "system.wav",
                                                   tolvan::bench::build_call(work.path(), 5, 0x9E3779B97F4A7C15ull));
    const double audio_seconds = static_cast<double>(mic.size() + sys.size()) / tolvan::bench::kCallRate;

    tolvan::state::Settings settings = tolvan::state::default_settings();
    settings.mode = tolvan::state::Mode::Private;
    settings.local_model = "tiny.en";
    settings.language = "en";
    if (!tolvan::state::save_settings_file(home.data_dir(), settings)) return row(what, "could not store the settings");
    std::fprintf(stderr, "  (meeting and model written in %.1f s)\n",
                 std::chrono::duration<double>(Clock::now() - t_fixture).count());

    tolvan::e2e::Services services;
    services.calendar.get(kCalendarPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"events":[]})", "application/json");
    });
    tolvan::test::FakeServer storage;
    tolvan::test::FakeModelRepository repository(services.models, storage);
    repository.put("tiny.en", tolvan::test::read_file(model));
    tolvan::test::FakeMeetingUpload upload(services.meetings);
    tolvan::e2e::clear_stored_tokens();
    tolvan::e2e::store_signed_in_tokens(kUser);

    auto env = services.env();
    env["TOLVAN_TEST_MODEL_BASE_URL"] = repository.base_url();
    env["TOLVAN_TEST_MODEL_SHA1_TINY_EN"] = *digest;
    env["TOLVAN_TEST_WHISPER_TEMPERATURE_INC"] = "0";
    const double load = load_average();
    App app(home, {env, "private"});
    const auto t0 = Clock::now();
    if (!app.start()) {
        tolvan::e2e::clear_stored_tokens();
        return row(what, "program did not start: " + app.error());
    }
    std::optional<double> transcribed_at;
    std::optional<tolvan::meeting::LocalMeeting> now;
    tolvan::e2e::poll(
        [&] {
            now = tolvan::meeting::load_meeting(home.meetings_dir(), meeting.id);
            if (!now) return false;
            const double at = std::chrono::duration<double>(Clock::now() - t0).count();
            if (!transcribed_at && now->status != tolvan::meeting::MeetingStatus::Transcribing) transcribed_at = at;
            return now->status == tolvan::meeting::MeetingStatus::Sent ||
                   now->status == tolvan::meeting::MeetingStatus::Failed || !app.running();
        },
        std::chrono::minutes(60));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // Everything the tree used since the program started: it was started for this run.
    const auto tree = app.running() ? sample_tree(app.pid(), false) : std::vector<tolvan::bench::ProcessSample>{};
    const auto cpu = cpu_between({}, tree, wall);
    const long hwm = app.running() ? status_kb(app.pid(), "VmHWM") : -1;
    app.stop();
    tolvan::e2e::clear_stored_tokens();
    if (!now || now->status != tolvan::meeting::MeetingStatus::Sent) return row(what, not_sent_text(now));
    std::string figure = fmt("%.1f audio s per wall s", audio_seconds / wall) +
                         fmt(" (%.0f s of audio: two 600 s tracks, ", audio_seconds) +
                         fmt("%.1f s wall from the program's start to \"sent\"", wall);
    if (transcribed_at) figure += fmt(", transcripts stored at %.1f s", *transcribed_at);
    figure += fmt("; peak VmHWM %.0f MiB", hwm / 1024.0) + ", " + std::to_string(now->transcript.size()) +
              " transcript lines)" + load_note(load);
    row(what, figure);
    row("CPU of that private-mode processing, from the program's start to \"sent\" (one core = 100 %)",
        describe_cpu(cpu));
}

// A one-hour WAV of 16 kHz 16-bit mono (about 115 MB) of quiet noise,
// written piece by piece.
bool write_hour_wav(const std::filesystem::path& file, std::uint32_t seed) {
    constexpr std::uint32_t kRate = 16000;
    constexpr std::uint32_t kSamples = 3600 * kRate;
    constexpr std::uint32_t kData = kSamples * 2;
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + kData);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(kData);
    std::vector<std::int16_t> chunk(kRate);
    std::uint32_t x = seed;
    for (std::uint32_t done = 0; done < kSamples; done += kRate) {
        for (auto& s : chunk) {
            x = x * 1664525u + 1013904223u;
            s = static_cast<std::int16_t>(static_cast<std::int32_t>(x >> 16) % 200 - 100);
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 2));
    }
    return static_cast<bool>(out);
}

// A one-hour meeting with both recordings, left "transcribing" in standard
// mode: the next start sends each track to the meetings service (one after
// the other, as the pipeline does) and uploads the transcript. The native
// process's private memory is sampled every 10 ms from its start to "sent":
// the peak over the idle level is what the requests held.
void standard_peak_row() {
    const std::string what = "memory peak of a standard-mode run of a one-hour two-track meeting (two 115 MB WAV "
                             "files sent to the meetings service), the native process";
    TestHome home;
    tolvan::meeting::LocalMeeting meeting;
    if (!store_ended_meeting(home, meeting, "Quarterly review", tolvan::state::Mode::Standard, "2026-12-01T11:00:00Z")) {
        return row(what, "could not store the meeting");
    }
    const auto folder = home.meetings_dir() / meeting.id;
    if (!write_hour_wav(folder / "mic.wav", 1) || !write_hour_wav(folder / "system.wav", 2)) {
        return row(what, "could not write the recordings");
    }
    const double track_mib = static_cast<double>(std::filesystem::file_size(folder / "mic.wav")) / (1024.0 * 1024.0);
    tolvan::state::Settings settings = tolvan::state::default_settings();
    settings.mode = tolvan::state::Mode::Standard;
    settings.language = "en";
    if (!tolvan::state::save_settings_file(home.data_dir(), settings)) return row(what, "could not store the settings");

    tolvan::e2e::Services services;
    services.calendar.get(kCalendarPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"events":[]})", "application/json");
    });
    tolvan::test::FakeMeetingsService transcription(services.meetings);
    tolvan::test::FakeMeetingUpload upload(services.meetings);
    tolvan::e2e::clear_stored_tokens();
    tolvan::e2e::store_signed_in_tokens(kUser);

    const double load = load_average();
    App app(home, {services.env(), "standard"});
    const auto t0 = Clock::now();
    if (!app.start()) {
        tolvan::e2e::clear_stored_tokens();
        return row(what, "program did not start: " + app.error());
    }
    const pid_t pid = app.pid();
    long anon_first = -1, anon_peak = -1;
    std::optional<tolvan::meeting::LocalMeeting> now;
    auto next_check = Clock::now();
    while (Clock::now() - t0 < std::chrono::minutes(10) && app.running()) {
        const long anon = status_kb(pid, "RssAnon");
        if (anon_first < 0) anon_first = anon;
        anon_peak = std::max(anon_peak, anon);
        if (Clock::now() >= next_check) {
            now = tolvan::meeting::load_meeting(home.meetings_dir(), meeting.id);
            if (now && (now->status == tolvan::meeting::MeetingStatus::Sent ||
                        now->status == tolvan::meeting::MeetingStatus::Failed)) {
                break;
            }
            next_check = Clock::now() + 200ms;
        }
        std::this_thread::sleep_for(10ms);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // The idle level: the same program a few seconds after the run.
    std::this_thread::sleep_for(3s);
    const long anon_after = app.running() ? status_kb(pid, "RssAnon") : -1;
    const long hwm = app.running() ? status_kb(pid, "VmHWM") : -1;
    const long rss_after = app.running() ? status_kb(pid, "VmRSS") : -1;
    app.stop();
    tolvan::e2e::clear_stored_tokens();
    if (!now || now->status != tolvan::meeting::MeetingStatus::Sent) return row(what, not_sent_text(now));
    const auto requests = transcription.transcription_requests();
    row(what, fmt("peak RssAnon %.1f MiB", anon_peak / 1024.0) +
                  fmt(" (%.1f MiB after the run, ", anon_after / 1024.0) +
                  fmt("so %.1f MiB held at the peak", (anon_peak - anon_after) / 1024.0) +
                  fmt(" for a %.1f MiB track; ", track_mib) +
                  fmt("peak VmHWM %.1f MiB against VmRSS", hwm / 1024.0) + fmt(" %.1f MiB after; ", rss_after / 1024.0) +
                  std::to_string(requests.size()) + fmt(" transcription requests, %.1f s to \"sent\")", wall) +
                  load_note(load));
}

// The program started directly, as from a launcher, timed until its main
// window is mapped on the display.
std::optional<double> cold_start_ms(pid_t* pid_out, std::unique_ptr<tolvan::test::ChildProcess>* keep,
                                    const TestHome& home) {
    tolvan::test::XDisplay x;
    if (!x.ok()) return std::nullopt;
    const auto t0 = Clock::now();
    auto app = std::make_unique<tolvan::test::ChildProcess>(tolvan::test::ChildProcess::Options{
        {TOLVAN_MEET_BINARY}, home.env(), {}, home.file("cold.out"), home.file("cold.err")});
    bool shown = tolvan::e2e::poll(
        [&] {
            auto w = x.window_titled(app->pid(), "Tolvan Meet");
            return w && w->viewable;
        },
        30s);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (pid_out) *pid_out = app->pid();
    if (keep) *keep = std::move(app);
    if (!shown) return std::nullopt;
    return ms;
}

std::string segment_text(int i) {
    static const char* words[] = {"we",     "should", "ship",  "the",     "release", "after",  "review",
                                  "budget", "plan",   "next",  "quarter", "numbers", "customer", "call"};
    std::string s;
    for (int w = 0; w < 14; ++w) {
        if (w) s += ' ';
        s += words[(i * 7 + w * 3) % 14];
    }
    return s + ".";
}

// 1,000 sent meetings of one hour each, 720 transcript lines apiece.
void write_meetings(const std::filesystem::path& dir, int count) {
    for (int m = 0; m < count; ++m) {
        tolvan::meeting::LocalMeeting meeting;
        meeting.id = tolvan::util::new_uuid_v4().value();
        meeting.title = "Weekly sync " + std::to_string(m);
        meeting.platform = "meet";
        meeting.attendees = {{"ada@example.test", "Ada"}, {"bo@example.test", std::nullopt}};
        char started[40];
        std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:00:00Z", 1 + m % 12, 1 + m % 28, m % 24);
        meeting.started_at = started;
        meeting.ended_at = std::string(started).replace(11, 2, "23");
        meeting.consent = {"2", "This call is being recorded.", started, "dialog", true};
        meeting.status = tolvan::meeting::MeetingStatus::Sent;
        for (int s = 0; s < 720; ++s) {
            meeting.transcript.push_back({s % 2 ? "others" : "me", s * 5.0, s * 5.0 + 4.5, segment_text(s)});
        }
        meeting.transcript_engine = "whisper.cpp base.en";
        meeting.remote_id = "r-" + std::to_string(m);
        meeting.remote_url = "https://corvath.example/m/" + std::to_string(m);
        (void)tolvan::meeting::save_meeting(dir, meeting);
    }
}

// A network log of at least `bytes`, in the program's line form.
void write_network_log(const std::filesystem::path& file, std::size_t bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::size_t written = 0;
    for (long i = 0; written < bytes; ++i) {
        std::string line =
            i % 2 == 0
                ? R"({"at":"2026-12-01T10:00:00.123+00:00","method":"POST","host":"api.corvath.example","path":"/api/meetings/upload","requestBytes":48213,"contentType":"application/json","carriesAudio":false,"status":null,"blocked":false})"
                : R"({"at":"2026-12-01T10:00:00.456+00:00","method":"POST","host":"api.corvath.example","path":"/api/meetings/upload","requestBytes":0,"contentType":"","carriesAudio":false,"status":200,"blocked":false})";
        line += '\n';
        out << line;
        written += line.size();
    }
}

// Times one command through the page's bridge (median of `runs`).
std::string time_command(App& app, const std::string& cmd, const json& args, int runs, std::string* note) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto r = app.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const t0 = performance.now();"
            "window.__TOLVAN__.invoke(arguments[0], arguments[1]).then("
            " v => done(['ok', performance.now() - t0, Array.isArray(v) ? v.length : -1]),"
            " e => done(['err', String(e)]));",
            json::array({cmd, args}));
        if (!r || !r->is_array()) return "no reply";
        if ((*r)[0] == "err") {
            const std::string text = (*r)[1].get<std::string>();
            if (text == "Command " + cmd + " not found") return "n/a (not in this build)";
            return "failed: " + text;
        }
        ms.push_back((*r)[1].get<double>());
        if (note) *note = std::to_string((*r)[2].get<long>()) + " items";
    }
    return fmt("%.1f ms", median(ms));
}

void print_table() {
    std::printf("| Measure | Figure |\n|---|---|\n");
    for (const auto& r : rows) std::printf("| %s | %s |\n", r.what.c_str(), r.figure.c_str());
}

}  // namespace

// With the argument "recording", only the signed-in rows (idle and recording),
// which take about two minutes: for trying a change to the recording screen.
int main(int argc, char** argv) {
    const bool only_recording = argc > 1 && std::string(argv[1]) == "recording";
    // Windows of programs just ended vanish while the display is searched:
    // Xlib's default handler would end the bench on the first BadWindow.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    std::fprintf(stderr, "Tolvan Meet end-to-end bench (%ld cores, load average %.1f)\n",
                 sysconf(_SC_NPROCESSORS_ONLN), load_average());

    if (only_recording) {
        signed_in_rows(20, 60);
        print_table();
        return 0;
    }

    // Cold start, five fresh homes.
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i) {
        TestHome home;
        pid_t pid = -1;
        std::unique_ptr<tolvan::test::ChildProcess> app;
        auto ms = cold_start_ms(&pid, &app, home);
        if (ms) starts.push_back(*ms);
    }
    row("cold start to the window shown (median of 5, fresh data folder)",
        starts.empty() ? "window never shown" : fmt("%.0f ms", median(starts)));
    signed_in_rows(20, 60);
    private_processing_row();
    standard_peak_row();

    // The stored meetings and the network log, read through the real page.
    {
        TestHome home;
        const auto t0 = Clock::now();
        write_meetings(home.meetings_dir(), 1000);
        write_network_log(home.data_dir() / "network-log.jsonl", 100u * 1024 * 1024);
        std::fprintf(stderr, "  (fixtures written in %.1f s)\n",
                     std::chrono::duration<double>(Clock::now() - t0).count());
        App app(home, {{}, "bench"});
        if (!app.start() || !page_ready(app)) {
            row("list_meetings, 1,000 hour-long meetings", "program did not start: " + app.error());
        } else {
            std::string note;
            const double load = load_average();
            auto list = time_command(app, "list_meetings", json::object(), 5, &note);
            row("list_meetings, 1,000 stored hour-long meetings (median of 5, page round trip)",
                list + (note.empty() ? "" : " (" + note + ")") + load_note(load));
            note.clear();
            auto log = time_command(app, "network_log", {{"limit", 200}}, 5, &note);
            row("network_log {limit: 200} on a 100 MB log (median of 5)", log + (note.empty() ? "" : " (" + note + ")"));
            if (app.running()) {
                row("private memory after those reads (RssAnon/PSS per process, MiB)",
                    describe_memory(sample_tree(app.pid(), true)));
            }
        }
    }

    print_table();
    return 0;
}
