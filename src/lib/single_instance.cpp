/*
 * Keeps one running copy per data folder. claim_instance takes an exclusive, non-blocking flock on
 * the lock file and leaves its descriptor open, so the lock lasts as long as the process. The
 * holder then binds a Unix stream socket in the same folder, and a detached thread answers each
 * "show\n" line with "ok\n" after running the callback. A copy that finds the lock taken connects
 * to that socket, sends the request and waits for the answer. It retries the connect until a
 * deadline, because the holder may not be listening yet. Both sides set send and receive
 * time-outs, so a silent peer cannot stall the other for long.
 */
#include "lib/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tolvan::lib {

namespace {

// Both messages are whole lines, newline included. read_line keeps the newline it reads, so
// comparisons against these constants depend on it.
constexpr const char* kShowRequest = "show\n";
constexpr const char* kShowAnswer = "ok\n";

// Callers capture errno first, so a later close cannot change the text that is reported.
std::string errno_text(int e) { return std::strerror(e); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // sun_path must hold the path and its terminating NUL, so a path whose length equals the array
    // size is already refused. The memcpy below copies that NUL too.
    if (p.size() >= sizeof(addr.sun_path)) return Error("the socket path is too long: " + p);
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

void set_timeout(int fd, std::chrono::milliseconds t) {
    timeval tv{};
    // Splits the milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    // The same value applies to both directions, and setsockopt failures are ignored.
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. The loop
        // advances past partial sends.
        ssize_t n = ::send(fd, text, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one line (at most 63 bytes); empty on a time-out or a closed peer.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    // After 63 bytes without a newline the line is returned as it stands. It then matches neither
    // constant, so an overlong message is simply not answered.
    while (line.size() < 63) {
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        // An error, a time-out or EOF drops whatever was read, so a request cut off before its
        // newline counts as nothing.
        if (n <= 0) return {};
        line += c;
        if (c == '\n') break;
    }
    return line;
}

}  // namespace

std::filesystem::path instance_lock_path(const std::filesystem::path& data_dir) { return data_dir / "instance.lock"; }

std::filesystem::path instance_socket_path(const std::filesystem::path& data_dir) { return data_dir / "instance.sock"; }

InstanceClaim claim_instance(const std::filesystem::path& data_dir) {
    std::error_code ec;
    // Only a missing folder is created and set to 0700; an existing folder keeps its mode. A
    // creation error is swallowed here, and the open below reports the failure.
    if (!std::filesystem::exists(data_dir, ec)) {
        std::filesystem::create_directories(data_dir, ec);
        if (!ec) ::chmod(data_dir.c_str(), 0700);
    }
    const auto path = instance_lock_path(data_dir);
    // O_CREAT reuses a lock file left by an earlier run. Only the flock on it matters, not its
    // contents.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {InstanceRole::unguarded, "the lock file " + path.string() + " could not be opened: " + errno_text(errno)};
    }
    // LOCK_NB returns EWOULDBLOCK at once when another process holds the lock, instead of waiting.
    // EINTR retries the attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        // A held lock means another copy is running. Any other flock error leaves this copy
        // unguarded, with the reason in the text.
        if (e == EWOULDBLOCK) return {InstanceRole::second, {}};
        return {InstanceRole::unguarded, "the lock file " + path.string() + " could not be locked: " + errno_text(e)};
    }
    // The descriptor stays open (and the lock held) until the process ends.
    return {InstanceRole::first, {}};
}

Result<void> listen_for_other_copies(const std::filesystem::path& data_dir, std::function<void()> on_show) {
    const auto path = instance_socket_path(data_dir);
    auto addr = socket_address(path);
    if (!addr) return addr.error();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error("socket: " + errno_text(errno));
    // Left over by an earlier copy that ended; only the lock holder gets here.
    ::unlink(path.c_str());
    // The socket file is removed first because bind fails on an existing path. The backlog of 8
    // only queues connects while one peer is being served.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0 || ::listen(fd, 8) != 0) {
        int e = errno;
        ::close(fd);
        return Error("the socket " + path.string() + " could not be opened: " + errno_text(e));
    }
    ::chmod(path.c_str(), 0600);
    // A detached thread: the program ends without joining anything.
    std::thread([fd, on_show = std::move(on_show)] {
        while (true) {
            // accept4 with SOCK_CLOEXEC keeps peer descriptors out of programs started later.
            int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                // Interrupted or aborted accepts retry at once. Other errors, such as running out
                // of descriptors, sleep 100 ms so the loop does not spin.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // A peer that sends nothing cannot hold the others up for long.
            set_timeout(peer, std::chrono::seconds(2));
            // Only an exact "show\n" runs the callback, and the answer is sent after the callback
            // returns. An empty callback is skipped, but the request is still answered.
            if (read_line(peer) == kShowRequest) {
                if (on_show) on_show();
                write_all(peer, kShowAnswer);
            }
            ::close(peer);
        }
    }).detach();
    return ok();
}

Result<void> ask_first_copy_to_show(const std::filesystem::path& data_dir, std::chrono::milliseconds wait) {
    auto addr = socket_address(instance_socket_path(data_dir));
    if (!addr) return addr.error();
    // One deadline covers all connect attempts and the answer, measured on the steady clock.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string last = "no answer";
    while (true) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Error("socket: " + errno_text(errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
            // The time-out is the time left, but at least 500 ms. With a 5 s wait and a connect
            // made after 4.8 s, 200 ms remain, so 500 ms is used.
            set_timeout(fd, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::max(deadline - std::chrono::steady_clock::now(),
                                         std::chrono::steady_clock::duration(std::chrono::milliseconds(500)))));
            // If the write fails, the && skips the read.
            bool answered = write_all(fd, kShowRequest) && read_line(fd) == kShowAnswer;
            ::close(fd);
            if (answered) return ok();
            // Once connected there is no retry: a wrong or missing answer is final.
            return Error("the running copy did not answer");
        }
        // The errno of the failed connect is kept before close, so the final error names the last
        // cause.
        last = errno_text(errno);
        ::close(fd);
        // The first copy may hold the lock but not listen yet.
        if (std::chrono::steady_clock::now() >= deadline) return Error("the running copy could not be reached: " + last);
        // The 100 ms pause paces the retries; it can overshoot the deadline by at most this much.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace tolvan::lib
