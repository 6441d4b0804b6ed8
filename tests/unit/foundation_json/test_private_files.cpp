/*
 * Checks the three private-file helpers against real files in a fresh temporary folder per test:
 * create_private_dirs, write_file_atomically and read_regular_file. Folders must come out as 0700
 * and written files as 0600. Failures must come back as errors whose text is the system's message.
 * A failed atomic write must leave neither a changed target nor a stray temporary file. mode_of
 * and names_in read back what each helper left on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "util/private_files.h"

namespace tolvan::util {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits, so a folder reads as 0700 rather than 040700. A failed stat is flagged as a test failure,
// and the zero-initialised struct then makes the result 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Names in the folder other than the expected ones (leftover temporary files).
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // Directory iteration order is unspecified, so the names are sorted before tests compare them
    // with an expected list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PrivateFiles, FoldersAreCreatedPrivateWithTheirParents) {
    TempDir tmp;
    const auto deep = tmp / "a" / "b" / "c";
    // Every missing level is made, and each of a, a/b and a/b/c must come out owner-only.
    ASSERT_TRUE(create_private_dirs(deep));
    for (const auto& p : {tmp / "a", tmp / "a" / "b", deep}) {
        EXPECT_EQ(mode_of(p), 0700u) << p;
    }
    // Existing folders are fine and keep their permissions.
    fs::permissions(deep, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Calling again on a folder that already exists still succeeds and does not reset its mode.
    // The same holds with a trailing empty component, which adds a trailing slash.
    ASSERT_TRUE(create_private_dirs(deep));
    ASSERT_TRUE(create_private_dirs(tmp / "a" / "b" / "c" / ""));
    // 0750 is owner_all plus group read and execute, set above, so this proves neither later call
    // touched the existing folder.
    EXPECT_EQ(mode_of(deep), 0750u);
}

TEST(PrivateFiles, FolderOverAFileIsAnError) {
    TempDir tmp;
    test::write_file(tmp / "f", "x");
    // A regular file where the folder should be is an error. The same error comes when the file
    // sits in the middle of the path.
    auto made = create_private_dirs(tmp / "f");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().full_text(), "Not a directory");
    auto below = create_private_dirs(tmp / "f" / "g");
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().full_text(), "Not a directory");
}

TEST(PrivateFiles, AtomicWriteReplacesWholeAndPrivately) {
    TempDir tmp;
    const auto file = tmp / "record.json";
    // The first write creates the file with mode 0600. Later writes replace the whole content,
    // whether it is empty or 200000 bytes.
    ASSERT_TRUE(write_file_atomically(file, "first"));
    EXPECT_EQ(test::read_file(file), "first");
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_TRUE(write_file_atomically(file, ""));
    EXPECT_EQ(test::read_file(file), "");
    ASSERT_TRUE(write_file_atomically(file, std::string(200000, 'z')));
    EXPECT_EQ(test::read_file(file).size(), 200000u);
    // Only the target is left in the folder, so no temporary file survives a successful write.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"record.json"});
}

TEST(PrivateFiles, FailedWriteLeavesTheOldFileAndNoTemporary) {
    TempDir tmp;
    const auto file = tmp / "record.json";
    ASSERT_TRUE(write_file_atomically(file, "old"));
    // A folder where the file should go: the rename fails after the write.
    const auto blocked = tmp / "sub";
    // record.json becomes a non-empty folder, so renaming the written temporary over it must fail.
    fs::create_directories(blocked / "record.json" / "inside");
    auto r = write_file_atomically(blocked / "record.json", "new");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().full_text().empty());
    // The temporary file was removed after the failed rename; only the blocking folder is left.
    EXPECT_EQ(names_in(blocked), std::vector<std::string>{"record.json"});
    // A missing folder fails at once.
    EXPECT_FALSE(write_file_atomically(tmp / "missing" / "x.json", "new"));
    // Neither failure touched the file written earlier.
    EXPECT_EQ(test::read_file(file), "old");
}

TEST(PrivateFiles, ReadsOnlyRegularFiles) {
    TempDir tmp;
    // The content has an embedded NUL, so a correct read must keep all three bytes instead of
    // stopping at the NUL.
    test::write_file(tmp / "f", std::string("a\0b", 3));
    auto f = read_regular_file(tmp / "f");
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, std::string("a\0b", 3));
    // Opening a FIFO for reading would normally wait for a writer. read_regular_file must refuse
    // it without hanging.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(read_regular_file(tmp / "fifo"));  // returns at once, no writer needed
    auto dir = read_regular_file(tmp.path());
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().full_text(), "Is a directory");
    auto missing = read_regular_file(tmp / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full_text(), "No such file or directory");
}

}  // namespace
}  // namespace tolvan::util
