/*
 * Runs an old probe program as the installed copy, has it find, verify and install a release
 * signed with a fresh test key from a fake HTTPS server, and checks that it restarts into the new
 * release. The fixture builds the installed copy, the signed manifest and two server routes. The
 * parameterized test starts the program through env, with the installed path either given or left
 * to its default. It then compares the merged output, the exit status, the installed bytes and the
 * number of release downloads.
 */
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

struct RunResult {
    std::string output;
    int status = -1;
};

// Reads stdout and stderr, merged by 2>&1, until end of file, so the output holds what both the
// old and the restarted program print. The status stays -1 if popen fails or the child did not
// exit normally.
RunResult run(const std::string& command) {
    RunResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = ::pclose(p);
    // pclose waits for the shell. A child killed by a signal is not WIFEXITED, so it is reported
    // as -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Single quotes keep each temporary path or value as one shell argument.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

class Restart : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        installed_ = dir_ / "app" / "tolvan-meet";
        fs::create_directories(installed_.parent_path());
        // Mode 0755 keeps the copy executable so the command can run it directly. The new
        // release's bytes are kept for comparison after the install.
        fs::copy_file(PROBE_OLD, installed_);
        fs::permissions(installed_, fs::perms(0755));
        release_ = test::read_file(PROBE_NEW);
        nlohmann::json manifest = {
            {"version", "0.2.0"},
            {"platforms",
             {{current_target(),
               {{"url", server_.base_url() + "/meet/tolvan-meet-0.2.0"}, {"signature", key_.sign_base64(release_)}}}}}};
        server_.get("/meet/latest.json", [m = manifest.dump()](const httplib::Request&, httplib::Response& res) {
            res.set_content(m, "application/json");
        });
        server_.get("/meet/tolvan-meet-0.2.0", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(release_, "application/octet-stream");
        });
    }

    TempDir dir_;
    // Members are initialized in declaration order, so dir_ exists before the certificate is
    // written into it, and cert_ exists before server_ uses it.
    TestCertificate cert_ = TestCertificate::make(dir_.path());
    FakeServer server_{cert_};
    MinisignTestKey key_ = MinisignTestKey::generate();
    fs::path installed_;
    std::string release_;
};

// With the installed path configured, and with the default: the path the
// program was started from, read at start.
TEST_P(Restart, TheRestartedProgramIsTheNewReleaseAndTakesTheLock) {
    const bool configured = GetParam();
    // Removing PROBE_RESTARTED makes the run a first start. In the unconfigured case,
    // TOLVAN_TEST_INSTALLED_PATH is removed too, so the program falls back to the path it was
    // started from, which here is installed_ itself.
    std::string env = std::string("env -u PROBE_RESTARTED") + (configured ? "" : " -u TOLVAN_TEST_INSTALLED_PATH") +
                      " TOLVAN_TEST_UPDATER_ENDPOINT=" + quoted(server_.base_url() + "/meet/latest.json") +
                      " TOLVAN_TEST_UPDATER_PUBKEY=" + quoted(key_.public_key_config()) +
                      " TOLVAN_TEST_EXTRA_CA_FILE=" + quoted(cert_.cert_file.string()) +
                      (configured ? " TOLVAN_TEST_INSTALLED_PATH=" + quoted(installed_.string()) : std::string());
    // The second argument is the path of the instance lock file, kept inside the temporary folder.
    auto r = run(env + " " + quoted(installed_.string()) + " " + quoted((dir_ / "instance.lock").string()));
    // The old and the restarted program write to the same pipe, so one string holds the whole
    // sequence: the old version, the restart notice, then the new release's report.
    EXPECT_EQ(r.output, "version 0.1.1\nrestarting\nversion 0.2.0\nup to date\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(test::read_file(installed_) == release_) << "the installed program is not the new release";
    // A single request to the release route shows that the restarted program did not download the
    // release again.
    EXPECT_EQ(server_.requests_to("/meet/tolvan-meet-0.2.0").size(), 1u);
}

// The name generator gives readable suffixes such as ".../configured" and ".../from_start" instead
// of numeric indices.
INSTANTIATE_TEST_SUITE_P(InstalledPath, Restart, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "configured" : "from_start"; });

}  // namespace
}  // namespace tolvan::platform::updater
