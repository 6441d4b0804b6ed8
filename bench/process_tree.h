// The program as the system sees it: its own process and every process it
// started (WebKit's web and network processes above all), read from /proc.
// What a user pays is the sum over the tree, not our process alone; resident
// size overstates it (shared libraries), so memory is private memory: RssAnon
// and PSS (smaps_rollup).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tolvan::bench {

struct ProcessSample {
    pid_t pid = -1;
    std::string name;        // the command name (comm), e.g. "WebKitWebProces"
    double cpu_seconds = 0;  // utime + stime so far, all threads
    long rss_anon_kb = -1;   // RssAnon of /proc/<pid>/status
    long pss_kb = -1;        // Pss of /proc/<pid>/smaps_rollup
};

// `root` and all its descendants that are alive now, `root` first. With
// `memory`, RssAnon and PSS are read too (PSS costs a walk of the page tables).
std::vector<ProcessSample> sample_tree(pid_t root, bool memory);

// A short readable name: "tolvan-meet", "WebKitWebProcess", "WebKitNetworkProcess"...
std::string display_name(const ProcessSample& p);

// CPU of every process of the tree over a stretch of wall time, one core =
// 100 %. A process that appeared in between counts from zero; one that ended
// in between is lost (its time cannot be read any more).
struct CpuUse {
    std::map<pid_t, std::string> names;
    std::map<pid_t, double> percent;
    double wall_seconds = 0;
    double total() const;
};
CpuUse cpu_between(const std::vector<ProcessSample>& before, const std::vector<ProcessSample>& after,
                   double wall_seconds);

// "tolvan-meet 1.2 %, WebKitWebProcess 3.4 %, WebKitNetworkProcess 0.0 %; total 4.6 %",
// with `digits` decimals.
std::string describe_cpu(const CpuUse& use, int digits = 1);
// "tolvan-meet 31.0/40.2, ...; total 120.3/140.0 MiB (RssAnon/PSS)"
std::string describe_memory(const std::vector<ProcessSample>& tree);

// The CPU time of each thread of one process so far, by thread name (threads
// of one name added up: WebKit and GLib name their pools alike).
std::map<std::string, double> sample_threads(pid_t pid);
// "tolvan-pulse 0.9 %, tolvan-meet 0.8 %, ..." over `wall_seconds`, highest
// first, with `digits` decimals, threads under 0.05 % left out.
std::string describe_threads(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                             double wall_seconds, int digits = 1);

// The load average of the last minute, as /proc/loadavg says.
double load_average();

}  // namespace tolvan::bench
