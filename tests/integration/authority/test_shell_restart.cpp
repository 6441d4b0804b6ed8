// The whole update in the real shell: the page of "main" asks the updater
// through the bridge and the command authority, the signed release is
// installed over a copy of the program, and the restart brings up the new
// release, which takes the single-instance lock again instead of taking
// itself for a second copy.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "fixtures/services/fake_server.h"
#include "platform/updater/updater.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace tolvan::platform::updater {
namespace {

namespace fs = std::filesystem;
using test::FakeServer;
using test::MinisignTestKey;
using test::TempDir;
using test::TestCertificate;

// Works like the reader in the other restart test, but sends stderr to /dev/null, so only the
// program's stdout lines are compared. The status is -1 when popen fails or the child ends by a
// signal.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return {out, -1};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

// Single quotes keep each path or value one shell argument.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(ShellRestart, ThePageInstallsTheUpdateAndTheNewReleaseComesUp) {
    TempDir dir;
    TestCertificate cert = TestCertificate::make(dir.path());
    FakeServer server(cert);
    MinisignTestKey key = MinisignTestKey::generate();

    // The shell runs from this copy, so the file the update replaces is the copy and not the built
    // binary.
    fs::path installed = dir / "app" / "tolvan-meet";
    fs::create_directories(installed.parent_path());
    fs::copy_file(SHELL_PROBE_OLD, installed);
    // The copy is set to 0755 so it can be run directly as the command.
    fs::permissions(installed, fs::perms(0755));
    const std::string release = test::read_file(SHELL_PROBE_NEW);
    nlohmann::json manifest = {
        {"version", "0.2.0"},
        {"notes", "The next release."},
        {"platforms",
         {{current_target(),
           {{"url", server.base_url() + "/meet/tolvan-meet-0.2.0"}, {"signature", key.sign_base64(release)}}}}}};
    // The capture copies the manifest text into the handler, so the handler does not depend on the
    // local json object.
    server.get("/meet/latest.json", [m = manifest.dump()](const httplib::Request&, httplib::Response& res) {
        res.set_content(m, "application/json");
    });
    // Captured by reference: run blocks in pclose until the program and its restarted release
    // exit, so every request happens while release is still alive.
    server.get("/meet/tolvan-meet-0.2.0", [&release](const httplib::Request&, httplib::Response& res) {
        res.set_content(release, "application/octet-stream");
    });

    // The data folder is created up front; the cache folder is left for the program to create.
    fs::create_directories(dir / "data");
    // Unsetting both variables makes this a first start and makes the program take its installed
    // path from where it was started, which is the copy.
    std::string env = "env -u PROBE_RESTARTED -u TOLVAN_TEST_INSTALLED_PATH XDG_DATA_HOME=" +
                      quoted((dir / "data").string()) + " XDG_CACHE_HOME=" + quoted((dir / "cache").string()) +
                      " TOLVAN_TEST_UPDATER_ENDPOINT=" + quoted(server.base_url() + "/meet/latest.json") +
                      " TOLVAN_TEST_UPDATER_PUBKEY=" + quoted(key.public_key_config()) +
                      " TOLVAN_TEST_EXTRA_CA_FILE=" + quoted(cert.cert_file.string());
    auto [out, status] = run(env + " " + quoted(installed.string()));
    EXPECT_EQ(out,
              "version 0.1.1\n"
              "installed 0.2.0 over 0.1.1\n"
              "restarting\n"
              "version 0.2.0\n"
              "up to date\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(test::read_file(installed) == release) << "the installed program is not the new release";
    // Two manifest fetches: one by the old release before installing, and one by the restarted
    // release, which prints "up to date". The release binary is fetched only once.
    EXPECT_EQ(server.requests_to("/meet/latest.json").size(), 2u);
    EXPECT_EQ(server.requests_to("/meet/tolvan-meet-0.2.0").size(), 1u);
}

}  // namespace
}  // namespace tolvan::platform::updater
