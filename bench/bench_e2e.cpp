// The whole program, measured as a user meets it, printed as one table:
// cold start to the window shown, resident memory while idle, list_meetings
// over 1,000 stored hour-long meetings, network_log over a 100 MB log. A row
// whose feature this build does not have yet says so instead of a figure.
// Run it in the test session: scripts/with-test-env build-test/bench/tolvan_bench_e2e
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "integration/shell/x11_window.h"
#include "meeting/store.h"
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
        meeting.id = tolvan::util::new_uuid_v4();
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
    row("resident memory and CPU while recording", "n/a (recording not in this build)");
    row("private-mode processing of a 10-minute two-track meeting",
        "n/a in this table (see bench/bench_transcribe_whisper when it is in)");

    // The stored meetings and the network log, read through the real page.
    {
        TestHome home;
        const auto t0 = Clock::now();
        write_meetings(home.meetings_dir(), 1000);
        write_network_log(home.data_dir() / "network-log.jsonl", 100u * 1024 * 1024);
        std::fprintf(stderr, "  (fixtures written in %.1f s)\n",
                     std::chrono::duration<double>(Clock::now() - t0).count());
        App app(home, {{}, "bench"});
        if (!app.start()) {
            row("list_meetings, 1,000 hour-long meetings", "program did not start: " + app.error());
        } else {
            tolvan::e2e::poll(
                [&] {
                    auto r = app.execute("return !!window.__TOLVAN__;");
                    return r && r->is_boolean() && r->get<bool>();
                },
                20s);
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
