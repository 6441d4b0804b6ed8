/*
 * Tests the updater's check and download_and_install against a fake HTTPS server with a manifest
 * route, whose body each test sets through publish, and a release route. The fixture makes a 0750
 * copy of a small program as the installed file. The tests check that only a newer, correctly
 * signed release within the size limit replaces it, and that failures leave its bytes, mode and
 * folder unchanged. They also check that one download runs at a time in the process, that a check
 * removes stale staged files, and that plain HTTP is refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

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

// The "installed program" is a copy of a small system program, and the
// release another one: the binary under test is never replaced.
const fs::path kInstalledSource = "/usr/bin/true";
// The release must differ from the installed bytes, which SetUp asserts, or a replacement could
// not be seen.
const fs::path kReleaseSource = "/usr/bin/false";

class UpdaterAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        installed_ = dir_ / "app" / "tolvan-meet";
        fs::create_directories(installed_.parent_path());
        fs::copy_file(kInstalledSource, installed_);
        // A mode of 0750, so tests can see that an install keeps the installed file's permissions.
        fs::permissions(installed_, fs::perms(0750));
        installed_bytes_ = test::read_file(installed_);
        release_bytes_ = test::read_file(kReleaseSource);
        ASSERT_NE(installed_bytes_, release_bytes_);

        // The handler reads manifest_ at request time, so publish can change the answer between
        // checks without registering the route again.
        server_.get("/meet/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest_, "application/json");
        });
        server_.get("/meet/tolvan-meet-0.2.0", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(release_bytes_, "application/octet-stream");
        });
    }

    // Every test starts from this config. The extra CA file makes the fake server's certificate
    // trusted. The 512 MiB limit is far above the release size, so only the limit test reaches a
    // limit.
    UpdaterConfig config() const {
        UpdaterConfig c;
        c.endpoint = server_.base_url() + "/meet/latest.json";
        c.pubkey = key_.public_key_config();
        c.current_version = "0.1.1";
        c.installed_path = installed_;
        c.max_download_bytes = 512u * 1024 * 1024;
        c.target = current_target();
        c.fetch.user_agent = "TolvanMeet/0.1.1";
        c.fetch.extra_ca_file = cert_.cert_file.string();
        return c;
    }

    // The manifest always points at the same release route whatever the version, so between cases
    // only the version and the signature change.
    void publish(const std::string& version, const std::string& signature) {
        nlohmann::json m = {{"version", version},
                            {"notes", "Release " + version},
                            {"pub_date", "2025-05-01T10:00:00Z"},
                            {"platforms",
                             {{current_target(),
                               {{"url", server_.base_url() + "/meet/tolvan-meet-0.2.0"}, {"signature", signature}}}}}};
        manifest_ = m.dump();
    }

    // The folder holds the installed program and nothing else (no leftovers).
    void expect_only_installed_file() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(installed_.parent_path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"tolvan-meet"});
    }

    TempDir dir_;
    TestCertificate cert_ = TestCertificate::make(dir_.path());
    FakeServer server_{cert_};
    MinisignTestKey key_ = MinisignTestKey::generate();
    fs::path installed_;
    std::string installed_bytes_;
    std::string release_bytes_;
    std::string manifest_;
};

TEST_F(UpdaterAgainstServer, ANewerSignedReleaseIsFoundVerifiedAndInstalled) {
    // The signature covers the bytes the release route serves, so verification succeeds.
    publish("0.2.0", key_.sign_base64(release_bytes_));
    Updater updater(config());
    auto found = updater.check();
    ASSERT_TRUE(found.ok()) << found.error().full_text();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.2.0");
    EXPECT_EQ((*found)->current_version, "0.1.1");
    EXPECT_EQ((*found)->body, "Release 0.2.0");
    EXPECT_EQ((*found)->date, "2025-05-01T10:00:00Z");

    // download_and_install takes the Update value that check returned.
    auto installed = updater.download_and_install(**found);
    ASSERT_TRUE(installed.ok()) << installed.error().full_text();
    EXPECT_TRUE(test::read_file(installed_) == release_bytes_);
    // Masking with perms::all compares only the permission bits: the 0750 set in SetUp must
    // survive the replacement.
    EXPECT_EQ(fs::status(installed_).permissions() & fs::perms::all, fs::perms(0750));
    expect_only_installed_file();

    auto reqs = server_.requests();
    // Exactly two requests reach the server, the manifest and the release, and the first one
    // carries the configured user agent.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("User-Agent"), "TolvanMeet/0.1.1");
}

TEST_F(UpdaterAgainstServer, TheSameOrAnOlderReleaseIsNoUpdate) {
    // Equal, older and pre-release versions are all "no update"; "0.1.1-rc.1" is treated as below
    // the current 0.1.1.
    for (const char* version : {"0.1.1", "0.1.0", "0.0.9", "0.1.1-rc.1"}) {
        publish(version, key_.sign_base64(release_bytes_));
        auto found = Updater(config()).check();
        ASSERT_TRUE(found.ok()) << version << ": " << found.error().full_text();
        EXPECT_FALSE(found->has_value()) << version;
    }
    EXPECT_TRUE(test::read_file(installed_) == installed_bytes_);
    // When nothing newer is found, the release is never requested.
    EXPECT_TRUE(server_.requests_to("/meet/tolvan-meet-0.2.0").empty());
}

// Each case builds a manifest signature from the fixture key and the release, and names text that
// must appear in the resulting error.
struct BadSignature {
    const char* name;
    std::function<std::string(const MinisignTestKey& key, const std::string& release)> signature;
    const char* reason;
};

TEST_F(UpdaterAgainstServer, ABadSignatureLeavesTheInstalledProgramUntouched) {
    // The cases are: a signature over other bytes, a signature from a freshly generated key, a
    // signature made with sign's last argument set to true, and text that is not valid base64.
    const BadSignature cases[] = {
        {"another file's signature",
         [](const MinisignTestKey& k, const std::string&) { return k.sign_base64("some other release"); },
         "the signature does not match the file"},
        {"another key",
         [](const MinisignTestKey&, const std::string& r) { return MinisignTestKey::generate().sign_base64(r); },
         "another key"},
        {"legacy algorithm",
         [](const MinisignTestKey& k, const std::string& r) { return test::base64(k.sign(r, "timestamp:1", true)); },
         "legacy"},
        {"garbled", [](const MinisignTestKey&, const std::string&) { return std::string("bm90IGEgc2lnbmF0dXJl!"); },
         "base64"},
    };
    for (const auto& c : cases) {
        publish("0.2.0", c.signature(key_, release_bytes_));
        Updater updater(config());
        auto found = updater.check();
        // check does not verify the signature, so every bad case is still found as an update; the
        // refusal comes only from download_and_install.
        ASSERT_TRUE(found.ok() && found->has_value()) << c.name;
        auto r = updater.download_and_install(**found);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_NE(r.error().full_text().find(c.reason), std::string::npos) << c.name << ": " << r.error().full_text();
        // The bytes, the mode and the folder are checked after every case, so a staged file left
        // by one case would also fail the next.
        EXPECT_TRUE(test::read_file(installed_) == installed_bytes_) << c.name;
        EXPECT_EQ(fs::status(installed_).permissions() & fs::perms::all, fs::perms(0750));
        expect_only_installed_file();
    }
}

TEST_F(UpdaterAgainstServer, ADownloadCutOffLeavesTheInstalledProgramUntouched) {
    publish("0.2.0", key_.sign_base64(release_bytes_));
    Updater updater(config());
    auto found = updater.check();
    ASSERT_TRUE(found.ok() && found->has_value());
    // First the body is cut off mid-transfer, then a 404 is served. The same Updater handles both,
    // so the first failure must not block the second attempt, whose error names the status.
    server_.break_off_next("/meet/tolvan-meet-0.2.0");
    EXPECT_FALSE(updater.download_and_install(**found).ok());
    server_.fail_next("/meet/tolvan-meet-0.2.0", 404);
    auto r = updater.download_and_install(**found);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().full_text().find("status 404"), std::string::npos) << r.error().full_text();
    EXPECT_TRUE(test::read_file(installed_) == installed_bytes_);
    expect_only_installed_file();
}

TEST_F(UpdaterAgainstServer, AReleaseLongerThanTheLimitIsGivenUp) {
    // A release of exactly 1 MiB + 1 bytes, to see the limit named in MiB.
    const std::string big(1024 * 1024 + 1, 'x');
    server_.get("/meet/big", [&big](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    struct Case {
        std::string path;
        std::uint64_t limit;
        const std::string* body;
        const char* error;  // null: installed
    };
    const std::string size = std::to_string(release_bytes_.size());
    // A limit one byte under the release size must fail, and the message shows it in bytes because
    // it is not a whole MiB. A limit equal to the size installs, so the limit is inclusive.
    const std::string just_under = std::to_string(release_bytes_.size() - 1);
    const std::string under_text = "update download failed: the release is larger than the download limit of " +
                                   just_under + " bytes";
    const Case cases[] = {
        {"/meet/tolvan-meet-0.2.0", release_bytes_.size() - 1, &release_bytes_, under_text.c_str()},
        {"/meet/big", 1024 * 1024, &big,
         "update download failed: the release is larger than the download limit of 1 MiB"},
        {"/meet/tolvan-meet-0.2.0", release_bytes_.size(), &release_bytes_, nullptr},
    };
    for (const auto& c : cases) {
        // Each case signs its own body, so a refusal can only come from the size.
        publish("0.2.0", key_.sign_base64(*c.body));
        auto conf = config();
        conf.max_download_bytes = c.limit;
        Updater updater(conf);
        auto found = updater.check();
        ASSERT_TRUE(found.ok() && found->has_value()) << c.path;
        auto update = **found;
        // The found update's URL is replaced, so the big body is served without changing the
        // manifest's fixed URL.
        update.url = server_.base_url() + c.path;
        auto r = updater.download_and_install(update);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.path << " limit " << c.limit;
            EXPECT_EQ(r.error().full_text(), c.error);
            EXPECT_TRUE(test::read_file(installed_) == installed_bytes_) << c.path;
        } else {
            ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().full_text();
            EXPECT_TRUE(test::read_file(installed_) == release_bytes_);
        }
        // Even a download stopped at the limit leaves no staged file behind.
        expect_only_installed_file();
    }
}

TEST_F(UpdaterAgainstServer, OneDownloadAtATimeAndTheCleanUpLeavesItsFileAlone) {
    publish("0.2.0", key_.sign_base64(release_bytes_));
    auto found = Updater(config()).check();
    ASSERT_TRUE(found.ok() && found->has_value());
    const Update update = **found;

    // The server holds the next release request open, so the first download stays in progress
    // while the rest of the test runs.
    server_.stall_next("/meet/tolvan-meet-0.2.0");
    auto first = std::async(std::launch::async, [&] { return Updater(config()).download_and_install(update); });
    // Destroyed before `first`: a failed assertion must not leave the download held.
    struct Release {
        FakeServer& server;
        ~Release() { server.release_stalls(); }
    } release{server_};
    // Polls every 5 ms, for at most 10 s, until the stall has begun.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_.stalled() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server_.stalled(), 1);
    std::vector<fs::path> staged;
    // The only entry besides the installed file is the first download's staged file.
    for (const auto& e : fs::directory_iterator(installed_.parent_path())) {
        if (e.path() != installed_) staged.push_back(e.path());
    }
    ASSERT_EQ(staged.size(), 1u);

    // Another updater of the same process, while the first download runs.
    auto second = Updater(config()).download_and_install(update);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().full_text(), "an update is already being downloaded and installed");
    EXPECT_EQ(server_.requests_to("/meet/tolvan-meet-0.2.0").size(), 1u);
    // A check meanwhile leaves the running download's file in place.
    auto again = Updater(config()).check();
    ASSERT_TRUE(again.ok()) << again.error().full_text();
    EXPECT_TRUE(fs::exists(staged[0]));

    // Releasing here lets first finish; the Release destructor calls release_stalls again later.
    server_.release_stalls();
    auto r = first.get();
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_TRUE(test::read_file(installed_) == release_bytes_);
    expect_only_installed_file();
    // Once it is over, the next download may run.
    auto next = Updater(config()).download_and_install(update);
    EXPECT_TRUE(next.ok()) << next.error().full_text();
    EXPECT_EQ(server_.requests_to("/meet/tolvan-meet-0.2.0").size(), 2u);
}

TEST_F(UpdaterAgainstServer, ACheckRemovesWhatADeadDownloadLeft) {
    const fs::path dir = installed_.parent_path();
    const fs::path outside = dir_ / "elsewhere";
    test::write_file(outside, "kept");
    // Staged files of runs that died: the name mkostemp gives them.
    const std::vector<std::string> stale = {".tolvan-meet.update-a1B2c3", ".tolvan-meet.update-ZZZZZZ"};
    // Anything else stays, however alike.
    const std::vector<std::string> kept = {".tolvan-meet.update-a1B2c",  ".tolvan-meet.update-a1B2c34",
                                           "tolvan-meet.update-a1B2c3",  ".other.update-a1B2c3",
                                           ".tolvan-meet.update-a1B2.3", ".tolvan-meet.updatE-a1B2c3"};
    for (const auto& name : stale) test::write_file(dir / name, "half a release");
    for (const auto& name : kept) test::write_file(dir / name, "someone's file");
    // A directory and a symlink with matching names stay, so only regular files are removed, and
    // the link's target outside the folder is left untouched.
    fs::create_directory(dir / ".tolvan-meet.update-dir123");
    fs::create_symlink(outside, dir / ".tolvan-meet.update-lnk123");

    server_.fail_next("/meet/latest.json", 500);  // the clean-up does not depend on the check's outcome
    EXPECT_FALSE(Updater(config()).check().ok());

    // symlink_status is used so that even a dangling link left at the name would count as
    // existing.
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / ".tolvan-meet.update-dir123"));
    EXPECT_TRUE(fs::is_symlink(dir / ".tolvan-meet.update-lnk123"));
    EXPECT_EQ(test::read_file(outside), "kept");
    EXPECT_TRUE(test::read_file(installed_) == installed_bytes_);
}

TEST_F(UpdaterAgainstServer, AFailingManifestIsAnError) {
    server_.fail_next("/meet/latest.json", 500, "{}");
    auto found = Updater(config()).check();
    ASSERT_FALSE(found.ok());
    // The error text puts the check's prefix before the server's status.
    EXPECT_EQ(found.error().full_text(), "update check failed: the update server answered with status 500");
}

TEST_F(UpdaterAgainstServer, AnUntrustedCertificateIsRefused) {
    auto c = config();
    // Without the extra CA, the TLS handshake fails before any HTTP request arrives, so the
    // server's request log stays empty.
    c.fetch.extra_ca_file.clear();
    auto found = Updater(c).check();
    ASSERT_FALSE(found.ok());
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterAgainstServer, TheUpdaterNeedsAConfiguredKey) {
    publish("0.2.0", key_.sign_base64(release_bytes_));
    auto c = config();
    // With an empty key, check still finds the update, but the install fails before the release is
    // even requested.
    c.pubkey.clear();
    Updater updater(c);
    auto found = updater.check();
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_FALSE(updater.download_and_install(**found).ok());
    EXPECT_TRUE(test::read_file(installed_) == installed_bytes_);
    EXPECT_TRUE(server_.requests_to("/meet/tolvan-meet-0.2.0").empty());
}

TEST_F(UpdaterAgainstServer, RedirectsWithinHttpsAreFollowed) {
    publish("0.2.0", key_.sign_base64(release_bytes_));
    // The redirect stays on the same HTTPS server, so following it keeps the connection within
    // TLS.
    server_.get("/moved/latest.json", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server_.base_url() + "/meet/latest.json");
    });
    auto c = config();
    c.endpoint = server_.base_url() + "/moved/latest.json";
    auto found = Updater(c).check();
    ASSERT_TRUE(found.ok()) << found.error().full_text();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.2.0");
}

TEST(UpdaterTransport, PlainHttpIsRefused) {
    // A FakeServer made without a certificate serves plain HTTP. The updater refuses before
    // sending anything, so the request log stays empty.
    FakeServer plain;
    plain.get("/meet/latest.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"9.0.0","platforms":{}})", "application/json");
    });
    UpdaterConfig c;
    c.endpoint = plain.base_url() + "/meet/latest.json";
    c.current_version = "0.1.1";
    c.target = current_target();
    auto found = Updater(c).check();
    ASSERT_FALSE(found.ok());
    EXPECT_TRUE(plain.requests().empty());
}

TEST(UpdaterTransport, ARedirectDownToHttpIsRefused) {
    TempDir dir;
    auto cert = TestCertificate::make(dir.path());
    FakeServer plain;
    plain.get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"9.0.0","platforms":{}})", "application/json");
    });
    FakeServer tls(cert);
    std::string target = plain.base_url() + "/latest.json";
    // The TLS server answers once with a redirect to the plain server. The updater does not follow
    // it, so the plain server sees no request.
    tls.get("/meet/latest.json", [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    UpdaterConfig c;
    c.endpoint = tls.base_url() + "/meet/latest.json";
    c.current_version = "0.1.1";
    c.target = current_target();
    c.fetch.extra_ca_file = cert.cert_file.string();
    auto found = Updater(c).check();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(tls.requests().size(), 1u);
    EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace tolvan::platform::updater
