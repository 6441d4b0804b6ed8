// What WebKitGTK itself costs the native process for each painting of a
// window, with no code of ours: a window the size of ours, drawn without
// accelerated compositing as ours is, holding one 14 px dot whose opacity the
// page changes 0, 2 and 4 times a second. The recording screen is painted four
// times a second (two rebuilds, two steps of its dot), so the last row is the
// part of the program's own share while recording that only fewer paintings
// could lower. Run it inside the test session:
//
//   scripts/with-test-env build-test/bench/tolvan_bench_webkit_floor
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>

#include "process_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSettleSeconds = 8;
constexpr int kMeasureSeconds = 30;
constexpr int kRates[] = {0, 2, 4};

// The dot's opacity flips every 1000/rate ms; rate 0 leaves the page still.
constexpr const char* kPage =
    "<!doctype html><html><body style='margin:0;font:14px sans-serif'>"
    "<section style='display:flex;flex-direction:column;align-items:center;gap:12px;padding-top:32px'>"
    "<div id='dot' style='width:14px;height:14px;border-radius:50%;background:#d33'></div>"
    "<h2>Weekly sync</h2><div style='font:600 40px/1 monospace'>00:12:34</div></section>"
    "<script>let timer=null;function rate(n){clearInterval(timer);if(n>0){let on=true;"
    "timer=setInterval(()=>{on=!on;document.getElementById('dot').style.opacity=on?'1':'0.3';},1000/n);}}"
    "</script></body></html>";

struct Run {
    WebKitWebView* view = nullptr;
    std::size_t next = 0;
    std::map<std::string, double> before;
    Clock::time_point started;
};

void set_rate(Run& run, int rate) {
    const std::string script = "rate(" + std::to_string(rate) + ")";
    webkit_web_view_evaluate_javascript(run.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

gboolean measure_next(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (run.next > 0) {
        const auto after = tolvan::bench::sample_threads(getpid());
        const double wall = std::chrono::duration<double>(Clock::now() - run.started).count();
        double total = 0;
        for (const auto& [name, seconds] : after) {
            auto it = run.before.find(name);
            total += seconds - (it == run.before.end() ? 0.0 : it->second);
        }
        std::printf("| %d paintings a second | %.2f %% (%s) |\n", kRates[run.next - 1], 100.0 * total / wall,
                    tolvan::bench::describe_threads(run.before, after, wall, 2).c_str());
        std::fflush(stdout);
    }
    if (run.next == std::size(kRates)) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    set_rate(run, kRates[run.next]);
    ++run.next;
    // A step's first second is not counted: the page takes up its new rate.
    g_timeout_add_seconds(
        1,
        +[](gpointer d) -> gboolean {
            auto& r = *static_cast<Run*>(d);
            r.before = tolvan::bench::sample_threads(getpid());
            r.started = Clock::now();
            g_timeout_add_seconds(kMeasureSeconds, measure_next, d);
            return G_SOURCE_REMOVE;
        },
        data);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run it inside scripts/with-test-env\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 680);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);

    Run run;
    run.view = WEBKIT_WEB_VIEW(view);
    std::printf("WebKitGTK alone, the native process of a 460 x 680 window without compositing, %d s each "
                "(one core = 100 %%; load average %.1f)\n\n| Paintings | CPU (threads) |\n|---|---|\n",
                kMeasureSeconds, tolvan::bench::load_average());
    g_timeout_add_seconds(kSettleSeconds, measure_next, &run);
    gtk_main();
    return 0;
}
