/*
 * Starts a program as a child process with a merged environment and its stdout and stderr sent to
 * files, then tracks when it ends. The constructor builds argv and envp and opens the output files
 * before fork, so the child only redirects, moves into its own process group and execs; an exec
 * failure shows up as exit status 127. wait polls waitpid without blocking and caches the result
 * in status_. running, kill and the destructor all check status_, so a child already reaped is
 * never signalled or waited for again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolvan::test {

namespace {

// Output files are truncated and created with mode 0600; an empty path discards the output to
// /dev/null. O_CLOEXEC keeps these descriptors out of the exec'd program, while the copies dup2
// makes on 1 and 2 do not carry the flag.
int open_output(const std::filesystem::path& p) {
    if (p.empty()) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

}  // namespace

ChildProcess::ChildProcess(Options options) {
    if (options.argv.empty()) throw std::invalid_argument("no program");
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& name : options.unset_env) env.erase(name);
    // set_env is applied after unset_env, so a name listed in both ends up set.
    for (const auto& [k, v] : options.set_env) env[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : options.argv) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out = open_output(options.stdout_file);
    int err = open_output(options.stderr_file);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setpgid(0, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        kill(SIGKILL);
        (void)wait(std::chrono::seconds(10));
    }
}

bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // A child ended by a signal is recorded as -1 rather than a status.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::kill(int signal) {
    if (!status_ && pid_ > 0) ::kill(pid_, signal);
}

}  // namespace tolvan::test
