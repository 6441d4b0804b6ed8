// A stand-in for the installed program in the restart test: it takes a
// single-instance lock, says which version it is, asks the updater, installs
// what it finds and restarts into it. Built twice, as the old and the new
// release (PROBE_VERSION).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/updater/restart.h"
#include "platform/updater/updater.h"
#include "state/build_config.h"

using namespace tolvan;
using namespace tolvan::platform::updater;

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto config = state::BuildConfig::from_build();
    auto program = InstalledProgram::record(config.installed_path, argc, argv);
    if (!program) {
        say("no program: " + program.error().full_text());
        return 2;
    }

    // Opened without close-on-exec on purpose: the restart must close it all the same.
    int lock = ::open(argv[1], O_RDWR | O_CREAT, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        say("second copy");
        return 3;
    }
    say(std::string("version ") + PROBE_VERSION);

    UpdaterConfig uc;
    uc.endpoint = config.updater_endpoint;
    uc.pubkey = config.updater_pubkey;
    uc.current_version = PROBE_VERSION;
    uc.installed_path = program->path;
    uc.max_download_bytes = config.updater_max_download_bytes;
    uc.target = current_target();
    uc.fetch.user_agent = std::string("TolvanMeet/") + PROBE_VERSION;
    uc.fetch.extra_ca_file = config.extra_ca_file;
    Updater updater(uc);

    auto found = updater.check();
    if (!found) {
        say("check failed: " + found.error().full_text());
        return 4;
    }
    if (!found->has_value()) {
        say("up to date");
        return 0;
    }
    if (std::getenv("PROBE_RESTARTED")) {
        say("restart loop");
        return 5;
    }
    if (auto r = updater.download_and_install(**found); !r) {
        say("install failed: " + r.error().full_text());
        return 6;
    }
    ::setenv("PROBE_RESTARTED", "1", 1);
    say("restarting");
    Error e = restart(*program);
    say("restart failed: " + e.full_text());
    return 7;
}
