/*
 * POSIX helpers for files meant for the owner alone. Directories are created with mode 0700,
 * making missing parents as needed, and files are replaced atomically by writing a 0600 temporary
 * file beside the target and renaming it over it. Reading accepts only regular files. Each failure
 * becomes an Error carrying the system's message for the errno value. Fd closes its descriptor on
 * every return, and the writer closes it explicitly so that a close failure is caught before the
 * rename.
 */
#include "util/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tolvan::util {

namespace {

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

bool is_dir(const std::filesystem::path& p) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that counts an existing folder as success.
int make_dir(const std::filesystem::path& p) {
    // The umask can only clear bits, so a new folder never gets more than 0700.
    if (::mkdir(p.c_str(), 0700) == 0) {
        return 0;
    }
    const int err = errno;
    if (err == EEXIST) {
        // An existing name that is not a folder is reported as ENOTDIR.
        return is_dir(p) ? 0 : ENOTDIR;
    }
    return err;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the close's own failure (a delayed write error).
    int close() {
        const int fd = fd_;
        // fd_ is cleared first, so the destructor will not close the descriptor a second time.
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

}  // namespace

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number);
}

// Tries the folder itself first and goes up only on ENOENT. For a/b/c/ with a missing, the calls
// recurse to a/b and then to a, make a, then a/b, and then retry a/b/c. Folders that already exist
// keep their own modes.
Result<void> create_private_dirs(const std::filesystem::path& dir_in) {
    std::filesystem::path dir = dir_in;
    if (!dir.empty() && !dir.has_filename()) {
        dir = dir.parent_path();  // a trailing "/"
    }
    if (dir.empty()) {
        return ok();
    }
    int err = make_dir(dir);
    if (err == ENOENT) {
        const auto parent = dir.parent_path();
        // A root's parent is the root itself, which stops the recursion there.
        if (!parent.empty() && parent != dir) {
            if (auto made = create_private_dirs(parent); !made) {
                return made;
            }
            err = make_dir(dir);
        }
    }
    if (err != 0) {
        return os_error(err);
    }
    return ok();
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    // A hidden name of our own beside the file: the rename stays in one file system.
    // (Built by appending: g++ 12 at -O3 mistakes "." + name + "..." for an
    // overlapping copy and warns.)
    std::string hidden = ".";
    hidden.append(path.filename().string());
    // For dir/settings.json this gives the template dir/.settings.json.tmp-XXXXXX.
    hidden.append(".tmp-XXXXXX");
    std::string temp = (dir / hidden).string();
    // mkostemp replaces the X characters in place, so it needs a writable buffer that ends in NUL.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));  // created 0600
    if (fd.get() < 0) {
        return os_error(errno);
    }
    // temp now holds the name actually created, which fail() and rename use.
    temp.assign(name.data());
    const auto fail = [&](int err) -> Result<void> {
        ::unlink(temp.c_str());
        return os_error(err);
    };
    if (::fchmod(fd.get(), 0600) != 0) {
        return fail(errno);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than asked, so the loop resumes where it stopped and retries
        // after EINTR.
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the name pointing at an
    // empty or partial file.
    if (::fsync(fd.get()) != 0) {
        return fail(errno);
    }
    if (const int err = fd.close(); err != 0) {
        return fail(err);
    }
    // Within one file system, rename replaces the target in one step. On failure the old file is
    // untouched and the temporary file is removed.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return fail(errno);
    }
    // Make the rename itself durable; the new content is in place either way.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return ok();
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return os_error(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return os_error(errno);
    }
    // A folder is reported as EISDIR, and any other kind of file, such as a FIFO or a device, as
    // EINVAL.
    if (!S_ISREG(st.st_mode)) {
        return os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    std::string content;
    // The size is only a reservation. Reading goes on until read returns 0, so a file that grows
    // or shrinks meanwhile is still read whole.
    if (st.st_size > 0) {
        content.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error(errno);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace tolvan::util
