// A child process for tests: started with its own arguments and extra
// environment, its output going to files, waited for with a bound, and
// stopped by its pid when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::test {

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        std::map<std::string, std::string> set_env;  // added to (or replacing in) this process's environment
        std::vector<std::string> unset_env;
        std::filesystem::path stdout_file;  // empty: /dev/null
        std::filesystem::path stderr_file;  // empty: /dev/null
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();  // kills a child still running (SIGKILL) and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status once the child ended within `timeout`; -1 when it was
    // ended by a signal; nullopt when it is still running.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill(int signal);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace tolvan::test
