// The whole program, measured as a user meets it, printed as one table:
// cold start to the window shown, resident memory while idle, memory and CPU
// while recording, private-mode processing of a 10-minute two-track meeting
// (with a random-weight model), list_meetings over 1,000 stored hour-long
// meetings, network_log over a 100 MB log. A row whose feature this build
// does not have yet says so instead of a figure.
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
#include "e2e/harness.h"
#include "e2e/keyring.h"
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

// The CPU time the process has used so far (all its threads), in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are counted from its ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // state is field 3 of the whole line; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

// A signed-in user records a call from the page for `seconds` while speech
// plays into the call's output and the microphone; the native process's
// resident memory and CPU are read over the recording's wall time.
void recording_rows(int seconds) {
    const std::string what_mem = "resident memory while recording " + std::to_string(seconds) +
                                 " s of two-sided speech (VmRSS at the end / max sampled / peak VmHWM)";
    const std::string what_cpu = "CPU of the native process while recording (utime+stime over wall time, one core = 100 %)";
    TestHome home;
    tolvan::e2e::Services services;
    services.calendar.get("/api/intelligence/calendar/upcoming", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"events":[]})", "application/json");
    });
    tolvan::e2e::clear_stored_tokens();
    tolvan::e2e::store_signed_in_tokens(kUser);
    App app(home, {services.env(), "recording"});
    auto fail = [&](const std::string& why) {
        row(what_mem, why);
        row(what_cpu, why);
        tolvan::e2e::clear_stored_tokens();
    };
    if (!app.start() || !page_ready(app)) return fail("program did not start: " + app.error());
    if (!app.wait_for("button[data-act='record']", 20s)) return fail("no record button");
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
    const pid_t pid = app.pid();
    const auto t0 = Clock::now();
    const double cpu0 = cpu_seconds(pid);
    long rss_max = 0;
    std::unique_ptr<tolvan::test::ChildProcess> system_side, mic_side;
    auto play = [&](std::unique_ptr<tolvan::test::ChildProcess>& p, const char* device) {
        if (!p || !p->running()) {
            p = std::make_unique<tolvan::test::ChildProcess>(tolvan::test::ChildProcess::Options{
                {"/usr/bin/paplay", std::string("--device=") + device, speech.string()}, {}, {}, {}, {}});
        }
    };
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
        play(system_side, "sysout");
        play(mic_side, "micfeed");
        rss_max = std::max(rss_max, status_kb(pid, "VmRSS"));
        std::this_thread::sleep_for(250ms);
    }
    const double cpu1 = cpu_seconds(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const long rss_end = status_kb(pid, "VmRSS");
    const long hwm = status_kb(pid, "VmHWM");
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
    row(what_mem, fmt("%.1f MiB", rss_end / 1024.0) + " / " + fmt("%.1f MiB", rss_max / 1024.0) + " / " +
                      fmt("%.1f MiB", hwm / 1024.0));
    row(what_cpu, fmt("%.1f %%", 100.0 * (cpu1 - cpu0) / wall) + fmt(" (%.0f s wall)", wall));
    app.stop();
    tolvan::e2e::clear_stored_tokens();
}

// A 10-minute meeting with both recordings, left "transcribing" as by a
// program closed after the call: the next start resumes its pipeline, which
// fetches the model from the repository, transcribes both tracks on this
// computer (private mode) and uploads the transcript. Timed from the
// program's start until its record says "sent".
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
    meeting.id = tolvan::util::new_uuid_v4().value();
    meeting.title = "Weekly planning";
    meeting.platform = "meet";
    meeting.started_at = "2026-12-01T10:00:00Z";
    meeting.ended_at = "2026-12-01T10:10:00Z";
    meeting.mode = tolvan::state::Mode::Private;
    meeting.consent = {"2", "This call is being recorded.", "2026-12-01T10:00:00Z", "dialog", true};
    meeting.status = tolvan::meeting::MeetingStatus::Transcribing;
    if (!tolvan::meeting::save_meeting(home.meetings_dir(), meeting)) return row(what, "could not store the meeting");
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
    services.calendar.get("/api/intelligence/calendar/upcoming", [](const httplib::Request&, httplib::Response& res) {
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
    const double cpu = app.running() ? cpu_seconds(app.pid()) : -1;
    const long hwm = app.running() ? status_kb(app.pid(), "VmHWM") : -1;
    app.stop();
    tolvan::e2e::clear_stored_tokens();
    if (!now || now->status != tolvan::meeting::MeetingStatus::Sent) {
        return row(what, "not sent: " + (now ? std::string(tolvan::meeting::status_text(now->status)) + " " +
                                                   now->error.value_or("")
                                             : std::string("record unreadable")));
    }
    std::string figure = fmt("%.1f audio s per wall s", audio_seconds / wall) +
                         fmt(" (%.0f s of audio: two 600 s tracks, ", audio_seconds) +
                         fmt("%.1f s wall from the program's start to \"sent\"", wall);
    if (transcribed_at) figure += fmt(", transcripts stored at %.1f s", *transcribed_at);
    figure += fmt("; %.0f CPU s", cpu) + fmt(", peak VmHWM %.0f MiB", hwm / 1024.0) + ", " +
              std::to_string(now->transcript.size()) + " transcript lines)";
    row(what, figure);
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

}  // namespace

int main() {
    // Windows of programs just ended vanish while the display is searched:
    // Xlib's default handler would end the bench on the first BadWindow.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    std::fprintf(stderr, "Tolvan Meet end-to-end bench (%ld cores)\n", sysconf(_SC_NPROCESSORS_ONLN));

    // Cold start, five fresh homes; resident memory of the last one, idle.
    std::vector<double> starts;
    long rss_idle = -1, hwm = -1;
    for (int i = 0; i < 5; ++i) {
        TestHome home;
        pid_t pid = -1;
        std::unique_ptr<tolvan::test::ChildProcess> app;
        auto ms = cold_start_ms(&pid, &app, home);
        if (ms) starts.push_back(*ms);
        if (i == 4 && ms) {
            std::this_thread::sleep_for(5s);
            rss_idle = status_kb(pid, "VmRSS");
            hwm = status_kb(pid, "VmHWM");
        }
    }
    row("cold start to the window shown (median of 5, fresh data folder)",
        starts.empty() ? "window never shown" : fmt("%.0f ms", median(starts)));
    row("resident memory, idle 5 s after start (VmRSS / peak VmHWM)",
        rss_idle < 0 ? "n/a" : fmt("%.1f MiB", rss_idle / 1024.0) + " / " + fmt("%.1f MiB", hwm / 1024.0));
    recording_rows(25);
    private_processing_row();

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
            auto list = time_command(app, "list_meetings", json::object(), 5, &note);
            row("list_meetings, 1,000 stored hour-long meetings (median of 5, page round trip)",
                list + (note.empty() ? "" : " (" + note + ")"));
            note.clear();
            auto log = time_command(app, "network_log", {{"limit", 200}}, 5, &note);
            row("network_log {limit: 200} on a 100 MB log (median of 5)", log + (note.empty() ? "" : " (" + note + ")"));
            if (app.running()) {
                row("resident memory after those reads (VmRSS)", fmt("%.1f MiB", status_kb(app.pid(), "VmRSS") / 1024.0));
            }
        }
    }

    std::printf("| Measure | Figure |\n|---|---|\n");
    for (const auto& r : rows) std::printf("| %s | %s |\n", r.what.c_str(), r.figure.c_str());
    return 0;
}
