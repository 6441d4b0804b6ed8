/*
 * Snapshots the CPU time and memory of a process and its descendants, and the CPU time of one
 * process's threads, from /proc. Two snapshots taken apart in time become percentages of one core
 * per process or per thread, plus one-line summaries. sample_tree first reads the stat of every
 * process, then walks parent links down from the root. cpu_between and describe_threads match the
 * earlier and later snapshots by pid or by thread name, counting anything new from zero. Callers
 * take both samples themselves and pass the wall time they measured between them.
 */
#include "process_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tolvan::bench {

namespace {

// The parsed part of one stat line; cpu_seconds is user plus system time.
struct Stat {
    std::string comm;
    pid_t ppid = -1;
    double cpu_seconds = 0;
};

// Returns false when the file is empty or unreadable, as for a process that ended after the
// directory listing, or when no parenthesised name is found.
bool read_stat(pid_t pid, Stat& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: it runs from the first
    // '(' to the last ')'.
    const auto open = stat.find('(');
    // rfind, so a name such as "a) b" still ends at the right parenthesis.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    out.comm = stat.substr(open + 1, close - open - 1);
    // close + 2 skips ") ", so the first field read is the state.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // state is field 3 of the whole line, ppid 4, utime and stime 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 4) out.ppid = static_cast<pid_t>(std::stol(field));
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Clock ticks to seconds: 250 ticks at 100 ticks a second are 2.5 s.
    out.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return true;
}

// Returns the number after "field:" on the first line that starts with it; std::stol skips the
// leading blanks and stops at " kB". Returns -1 when the line or the file is missing.
long field_kb(const std::string& file, const std::string& field) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

}  // namespace

std::vector<ProcessSample> sample_tree(pid_t root, bool memory) {
    std::map<pid_t, Stat> all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        Stat s;
        if (read_stat(pid, s)) all.emplace(pid, std::move(s));
    }
    std::vector<ProcessSample> tree;
    // An empty vector when root is not running.
    if (!all.count(root)) return tree;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        // Taken from the front, so the walk is breadth first: root, then its children, then
        // grandchildren. Children of one parent come in rising pid order, the order of the map.
        const pid_t pid = todo.front();
        todo.erase(todo.begin());
        // Every queued pid came from a key of all, so at() finds it.
        const Stat& s = all.at(pid);
        ProcessSample p;
        p.pid = pid;
        p.name = s.comm;
        p.cpu_seconds = s.cpu_seconds;
        // Without memory the two fields keep -1.
        if (memory) {
            const std::string dir = "/proc/" + std::to_string(pid);
            p.rss_anon_kb = field_kb(dir + "/status", "RssAnon");
            p.pss_kb = field_kb(dir + "/smaps_rollup", "Pss");
        }
        tree.push_back(std::move(p));
        // A full scan of all processes for each one visited.
        for (const auto& [child, cs] : all) {
            if (cs.ppid == pid) todo.push_back(child);
        }
    }
    return tree;
}

// Matches by prefix because the kernel keeps at most 15 characters of the command name.
std::string display_name(const ProcessSample& p) {
    // comm is cut at 15 characters.
    if (p.name.rfind("WebKitWebProces", 0) == 0) return "WebKitWebProcess";
    if (p.name.rfind("WebKitNetworkPr", 0) == 0) return "WebKitNetworkProcess";
    return p.name;
}

double CpuUse::total() const {
    double sum = 0;
    for (const auto& [pid, pc] : percent) sum += pc;
    return sum;
}

// Pairs each later entry with the earlier entry of the same pid by a linear search; a pid absent
// before starts at 0 s. For example, 1.5 s more CPU over 30 s of wall time gives 5 %, and a wall
// time of zero or less gives 0 %.
CpuUse cpu_between(const std::vector<ProcessSample>& before, const std::vector<ProcessSample>& after,
                   double wall_seconds) {
    CpuUse use;
    use.wall_seconds = wall_seconds;
    for (const auto& a : after) {
        double start = 0;
        for (const auto& b : before) {
            if (b.pid == a.pid) start = b.cpu_seconds;
        }
        use.names[a.pid] = display_name(a);
        use.percent[a.pid] = wall_seconds > 0 ? 100.0 * (a.cpu_seconds - start) / wall_seconds : 0;
    }
    return use;
}

namespace {
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}
}  // namespace

// One entry per pid in rising pid order; cpu_between fills names and percent for the same pids, so
// at() finds each name.
std::string describe_cpu(const CpuUse& use, int digits) {
    std::string out;
    for (const auto& [pid, pc] : use.percent) {
        if (!out.empty()) out += ", ";
        out += use.names.at(pid) + " " + fixed(pc, digits) + " %";
    }
    return out + "; total " + fixed(use.total(), digits) + " %";
}

// Sizes are read in kB and shown in MiB by dividing by 1024.
std::string describe_memory(const std::vector<ProcessSample>& tree) {
    std::string out;
    double anon = 0, pss = 0;
    for (const auto& p : tree) {
        if (!out.empty()) out += ", ";
        out += display_name(p) + " " + fixed(p.rss_anon_kb / 1024.0, 1) + "/" + fixed(p.pss_kb / 1024.0, 1);
        anon += p.rss_anon_kb;
        pss += p.pss_kb;
    }
    return out + "; total " + fixed(anon / 1024.0, 1) + "/" + fixed(pss / 1024.0, 1) + " MiB (RssAnon/PSS)";
}

// Each entry of /proc/<pid>/task is one thread. A task directory that cannot be opened, because
// the process is gone, leaves the iteration empty through the error code, so the map comes back
// empty. Threads that end between two samples drop out of the later one.
std::map<std::string, double> sample_threads(pid_t pid) {
    std::map<std::string, double> out;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        // A thread's stat has the same form as a process's.
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        // Threads of the same name add into one entry.
        out[stat.substr(open + 1, close - open - 1)] +=
            static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return out;
}

std::string describe_threads(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                             double wall_seconds, int digits) {
    std::vector<std::pair<double, std::string>> use;
    for (const auto& [name, seconds] : after) {
        const auto b = before.find(name);
        // A name missing before counts from zero; 0.3 s over 30 s is 1 %.
        const double percent = 100.0 * (seconds - (b == before.end() ? 0 : b->second)) / wall_seconds;
        if (percent >= 0.05) use.emplace_back(percent, name);
    }
    // Reverse sort of (percent, name) pairs: highest percent first, and equal percents by name in
    // reverse order.
    std::sort(use.rbegin(), use.rend());
    std::string out;
    for (const auto& [percent, name] : use) {
        if (!out.empty()) out += ", ";
        out += name + " " + fixed(percent, digits) + " %";
    }
    return out.empty() ? "none above 0.05 %" : out;
}

// Reads the first number of /proc/loadavg; stays -1 if it cannot be read.
double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = -1;
    in >> one;
    return one;
}

}  // namespace tolvan::bench
