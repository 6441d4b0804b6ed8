// The program itself, a test build driven through WebKitWebDriver: its page
// finds the signed update on the manifest server, has it installed over the
// installed-program copy that the build setting names (never the binary under
// test), and restarts; the new release comes up in its place, reports its
// version and takes the single-instance lock the program held.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fixtures/services/fake_server.h"
#include "platform/updater/updater.h"
#include "support/child_process.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace tolvan::platform::updater {
namespace {

using tolvan::test::free_port;
using tolvan::test::poll;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;
using test::FakeServer;
using test::MinisignTestKey;
using test::TempDir;
using test::TestCertificate;

std::string read_or_empty(const fs::path& p) { return fs::exists(p) ? test::read_file(p) : ""; }

TEST(ProgramUpdate, ThePageInstallsTheSignedReleaseAndTheProgramRestartsIntoIt) {
    TempDir home;
    TestCertificate cert = TestCertificate::make(home.path());
    FakeServer server(cert);
    MinisignTestKey key = MinisignTestKey::generate();

    // The installed program the build setting names: a copy of a small program.
    const fs::path installed = home / "app" / "tolvan-meet";
    fs::create_directories(installed.parent_path());
    fs::copy_file("/usr/bin/true", installed);
    // The release: the shell as the next version (it reports its version).
    const std::string release = test::read_file(SHELL_PROBE_NEW);
    json manifest = {{"version", "0.2.0"},
                     {"notes", "The next release."},
                     {"pub_date", "2025-05-01T10:00:00Z"},
                     {"platforms",
                      {{current_target(),
                        {{"url", server.base_url() + "/meet/tolvan-meet-0.2.0"},
                         {"signature", key.sign_base64(release)}}}}}};
    server.get("/meet/latest.json", [m = manifest.dump()](const httplib::Request&, httplib::Response& res) {
        res.set_content(m, "application/json");
    });
    server.get("/meet/tolvan-meet-0.2.0", [&release](const httplib::Request&, httplib::Response& res) {
        res.set_content(release, "application/octet-stream");
    });

    const fs::path report = home / "report.txt";
    std::map<std::string, std::string> env = {
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"MESA_SHADER_CACHE_DISABLE", "true"},
        {"TOLVAN_TEST_ALLOW_AUTOMATION", "1"},
        {"TOLVAN_TEST_UPDATER_ENDPOINT", server.base_url() + "/meet/latest.json"},
        {"TOLVAN_TEST_UPDATER_PUBKEY", key.public_key_config()},
        {"TOLVAN_TEST_EXTRA_CA_FILE", cert.cert_file.string()},
        {"TOLVAN_TEST_INSTALLED_PATH", installed.string()},
        {"PROBE_REPORT", report.string()},
    };
    if (const char* session = std::getenv("TOLVAN_TEST_ENV_DIR")) {
        env["GST_REGISTRY"] = (fs::path(session) / "gst-registry.bin").string();
    }
    const int port = free_port();
    ChildProcess driver({{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)},
                         env,
                         {"PROBE_RESTARTED"},
                         home / "driver.out",
                         home / "driver.err"});
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(60, 0);
    ASSERT_TRUE(poll([&] { return static_cast<bool>(http.Get("/status")); }, 10s));

    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", TOLVAN_MEET_BINARY}, {"args", {"--automation"}}}}}}}}};
    // A cold start of the web process can miss the driver's first session; try again.
    auto created = http.Post("/session", caps.dump(), "application/json");
    for (int attempt = 1; attempt < 3 && created && created->status != 200; ++attempt) {
        created = http.Post("/session", caps.dump(), "application/json");
    }
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << "\n" << read_or_empty(home / "driver.err") << read_or_empty(home / "driver.out");
    const std::string base = "/session/" + json::parse(created->body)["value"]["sessionId"].get<std::string>();

    // The page's update flow: the check, then the found update's download-and-install.
    json flow = {{"script",
                  "const done = arguments[arguments.length - 1];"
                  "(async () => {"
                  "  const u = await window.__TOLVAN__.invoke('plugin:updater|check', {});"
                  "  await window.__TOLVAN__.invoke('plugin:updater|download_and_install', {rid: u.rid});"
                  "  return u;"
                  "})().then(v => done(['ok', v]), e => done(['err', String(e)]));"},
                 {"args", json::array()}};
    auto answer = http.Post(base + "/execute/async", flow.dump(), "application/json");
    ASSERT_TRUE(answer);
    auto value = json::parse(answer->body)["value"];
    ASSERT_EQ(value[0], "ok") << answer->body << read_or_empty(home / "driver.err");
    EXPECT_EQ(value[1]["version"], "0.2.0");
    EXPECT_EQ(value[1]["currentVersion"], "0.1.1");
    EXPECT_EQ(value[1]["body"], "The next release.");
    EXPECT_EQ(value[1]["date"], "2025-05-01T10:00:00Z");
    EXPECT_TRUE(value[1]["rid"].is_number());
    EXPECT_TRUE(test::read_file(installed) == release) << "the installed program is not the new release";

    // Then the restart, which never answers: the program is replaced.
    json restart = {{"script", "window.__TOLVAN__.invoke('plugin:process|restart', {}); return null;"},
                    {"args", json::array()}};
    (void)http.Post(base + "/execute/sync", restart.dump(), "application/json");

    EXPECT_TRUE(poll([&] { return read_or_empty(report).find("up to date") != std::string::npos; }, 60s))
        << read_or_empty(report) << read_or_empty(home / "driver.err");
    EXPECT_EQ(read_or_empty(report), "version 0.2.0\nup to date\n");
    EXPECT_EQ(server.requests_to("/meet/tolvan-meet-0.2.0").size(), 1u);
}

}  // namespace
}  // namespace tolvan::platform::updater
