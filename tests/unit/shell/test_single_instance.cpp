// One copy per data folder: the lock, the channel between copies, and that
// neither survives an exec.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/single_instance.h"
#include "support/temp_dir.h"

namespace {

using namespace tolvan::lib;
using tolvan::test::TempDir;
using namespace std::chrono_literals;

// Runs `body` in a child process and gives its exit status.
template <typename F>
int in_child(F body) {
    // The child runs body and ends with _exit, so the test framework's handlers and buffers do not
    // run twice. The parent gets the exit code, or -1 if the child was ended by a signal.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The role travels through the child's exit code, so it is passed as its number.
int role_code(InstanceRole r) { return static_cast<int>(r); }

TEST(SingleInstance, TheFirstCopyHoldsTheLockAndASecondSeesIt) {
    TempDir dir;
    const auto data = dir / "data" / "com.tolvan.meet";
    // A fresh data folder is made, private.
    EXPECT_EQ(claim_instance(data).role, InstanceRole::first);
    EXPECT_TRUE(std::filesystem::exists(instance_lock_path(data)));
    // Group and others get no permissions on the new data folder; only the owner has access.
    EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // A separate process sees the parent's lock as held and reports itself as second.
    EXPECT_EQ(in_child([&] { return role_code(claim_instance(data).role); }), role_code(InstanceRole::second));
}

TEST(SingleInstance, TheLockIsFreeAgainWhenTheFirstCopyEnds) {
    TempDir dir;
    const auto data = dir / "data";
    // The lock goes away with the process that took it, so each child in turn becomes first.
    EXPECT_EQ(in_child([&] { return role_code(claim_instance(data).role); }), role_code(InstanceRole::first));
    EXPECT_EQ(in_child([&] { return role_code(claim_instance(data).role); }), role_code(InstanceRole::first));
}

// A regular file at the data path makes the lock impossible. The copy still runs, and its problem
// text names "instance.lock".
TEST(SingleInstance, WithoutALockFileTheCopyRunsUnguardedAndSaysWhy) {
    TempDir dir;
    const auto data = dir / "not-a-folder";
    tolvan::test::write_file(data, "a file where the data folder should be");
    auto claim = claim_instance(data);
    EXPECT_EQ(claim.role, InstanceRole::unguarded);
    EXPECT_NE(claim.problem.find("instance.lock"), std::string::npos) << claim.problem;
}

TEST(SingleInstance, ASecondCopyAsksTheFirstToShowItsWindow) {
    TempDir dir;
    const auto data = dir / "data";
    ASSERT_EQ(claim_instance(data).role, InstanceRole::first);
    std::atomic<int> shows{0};
    // listen_for_other_copies must succeed before any ask. Each successful ask from another
    // process runs the callback once, so two asks give two shows.
    ASSERT_TRUE(listen_for_other_copies(data, [&] { ++shows; }));
    EXPECT_EQ(in_child([&] { return ask_first_copy_to_show(data, 5s) ? 0 : 1; }), 0);
    EXPECT_EQ(in_child([&] { return ask_first_copy_to_show(data, 5s) ? 0 : 1; }), 0);
    EXPECT_EQ(shows, 2);
}

TEST(SingleInstance, ALeftOverSocketFileIsReplaced) {
    TempDir dir;
    const auto data = dir / "data";
    ASSERT_EQ(claim_instance(data).role, InstanceRole::first);
    // A regular file already at the socket path must not stop listening; listen replaces it.
    tolvan::test::write_file(instance_socket_path(data), "stale");
    std::atomic<int> shows{0};
    ASSERT_TRUE(listen_for_other_copies(data, [&] { ++shows; }));
    EXPECT_TRUE(ask_first_copy_to_show(data, 5s));
    EXPECT_EQ(shows, 1);
}

TEST(SingleInstance, AskingWithNobodyListeningGivesUpAfterTheWait) {
    TempDir dir;
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    auto start = std::chrono::steady_clock::now();
    // No listener on this folder, so the ask fails. The 10 s bound only checks that the 300 ms
    // wait limits how long it tries.
    auto r = ask_first_copy_to_show(data, 300ms);
    EXPECT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(SingleInstance, NeitherTheLockNorTheSocketSurviveAnExec) {
    TempDir dir;
    const auto data = dir / "data";
    ASSERT_EQ(claim_instance(data).role, InstanceRole::first);
    ASSERT_TRUE(listen_for_other_copies(data, [] {}));
    // A client connection open while exec happens must not leak either.
    std::thread asker([&] { (void)ask_first_copy_to_show(data, 2s); });
    asker.join();
    const auto out = dir / "fds.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // The child's stdout goes to fds.txt, so the listing of /proc/self/fd made after exec can
        // be read.
        FILE* f = freopen(out.c_str(), "w", stdout);
        (void)f;
        execl("/bin/ls", "ls", "-l", "/proc/self/fd/", static_cast<char*>(nullptr));
        // Reached only if execl fails. Code 127 then makes the exit check below fail.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string listing = tolvan::test::read_file(out);
    EXPECT_NE(listing.find("/proc/"), std::string::npos) << listing;  // ls saw its own descriptors
    // The listing shows link targets. Neither the lock file nor any socket may be among the
    // descriptors inherited across exec.
    EXPECT_EQ(listing.find("instance.lock"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

}  // namespace
