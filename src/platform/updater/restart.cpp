/*
 * Records the program path and arguments at start. Later it replaces the running process with that
 * program through execv, after flushing stdio and marking inherited descriptors close-on-exec.
 */
#include "platform/updater/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolvan::platform::updater {

Result<InstalledProgram> InstalledProgram::record(const std::string& configured_path, int argc, char** argv) {
    InstalledProgram p;
    for (int i = 0; i < argc; ++i) p.args.emplace_back(argv[i]);
    if (!configured_path.empty()) {
        std::error_code ec;
        // weakly_canonical resolves the parts of the path that exist; if it fails, the configured
        // text is kept as given.
        auto resolved = std::filesystem::weakly_canonical(configured_path, ec);
        p.path = ec ? std::filesystem::path(configured_path) : resolved;
    } else {
        std::error_code ec;
        p.path = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return Error("cannot find the running program").caused_by(ec.message());
    }
    // With no argv at all, the path is used as argv[0].
    if (p.args.empty()) p.args.push_back(p.path.string());
    return p;
}

void close_descriptors_on_exec() {
#ifdef SYS_close_range
    // close_range with CLOEXEC marks every descriptor from 3 up in one call. If the call fails,
    // the directory walk below does the same.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // Older kernels: walk the open descriptors.
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return;
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        // Skips "." and ".." (which do not parse as numbers), the three standard streams and the
        // directory's own descriptor, which closedir closes.
        if (*end != '\0' || fd < 3 || fd == own) continue;
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(d);
}

Error restart(const InstalledProgram& program) {
    std::vector<char*> argv;
    // execv takes a null-terminated array of char*; the strings stay owned by program.args.
    for (const auto& a : program.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);  // what was written so far is not lost with the old image
    close_descriptors_on_exec();
    ::execv(program.path.c_str(), argv.data());
    // Reached only when execv fails; errno still holds the reason.
    return Error("cannot restart " + program.path.string()).caused_by(std::strerror(errno));
}

}  // namespace tolvan::platform::updater
