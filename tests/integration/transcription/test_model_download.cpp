// Model files downloaded by the program's own HTTP client from the fake model
// repository on 127.0.0.1, which redirects to a storage host of another name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "fixtures/services/models.h"
#include "netlog/network_log.h"
#include "platform/secrets/memory_store.h"
#include "state/app_state.h"
#include "support/temp_dir.h"
#include "transcribe/model_files.h"
#include "util/hash.h"

namespace tolvan::transcribe {
namespace {

namespace fs = std::filesystem;
using test::FakeModelRepository;
using test::FakeServer;

// Bytes that stand for a model: over the 1,000,000-byte mark, and different
// for each seed.
std::string model_bytes(size_t size, char seed) {
    // Each byte is seed plus (i * 13) % 97; with seed 'a', byte 1 is 'n' and byte 8 is 'h' (104 %
    // 97 = 7), so two seeds give different contents and digests.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 13) % 97);
    return bytes;
}

const std::string kModel = "base.en";
const std::string kFile = "/ggml/resolve/main/ggml-base.en.bin";
const std::string kBlob = "/blobs/ggml-base.en.bin";

class ModelDownload : public ::testing::Test {
protected:
    // Builds the app state over the temp directory with the model base URL pointed at the fake
    // front. All model digests are cleared and only base.en's is set; an empty digest leaves the
    // size rule alone to judge a file, as SizeRuleAtOneMillionBytes shows.
    std::unique_ptr<state::AppState> make_state(const std::string& digest, const std::string& extra_ca = "") {
        state::BuildConfig config = state::BuildConfig::from_build();
        config.model_base_url = repo_.base_url();
        config.model_sha1 = {};
        config.model_sha1.base_en = digest;
        config.extra_ca_file = extra_ca;
        return state::AppState::create(dir_.path(), config, std::make_unique<platform::secrets::MemoryStore>());
    }
    fs::path model_file() const { return dir_.path() / "models" / "ggml-base.en.bin"; }
    fs::path part_file() const { return dir_.path() / "models" / "ggml-base.en.part"; }
    std::vector<nlohmann::ordered_json> log() const {
        return netlog::read_network_log(dir_.path() / "network-log.jsonl", 200);
    }
    // The guard's line and the reply's line of one model download.
    void expect_download_lines(const nlohmann::ordered_json& guard, const nlohmann::ordered_json& reply,
                               int status) const {
        // The guard's line is written before the request goes out, so it has no status; both lines
        // name the front's path even when the bytes came from the storage host.
        EXPECT_EQ(guard["method"], "GET");
        EXPECT_EQ(guard["host"], "127.0.0.1");
        EXPECT_EQ(guard["path"], kFile);
        EXPECT_EQ(guard["requestBytes"], 0);
        EXPECT_EQ(guard["contentType"], "");
        EXPECT_EQ(guard["carriesAudio"], false);
        EXPECT_TRUE(guard["status"].is_null());
        EXPECT_EQ(guard["blocked"], false);
        EXPECT_EQ(reply["method"], "GET");
        EXPECT_EQ(reply["path"], kFile);
        EXPECT_EQ(reply["requestBytes"], 0);
        EXPECT_EQ(reply["contentType"], "");
        EXPECT_EQ(reply["carriesAudio"], false);
        EXPECT_EQ(reply["status"], status);
        EXPECT_EQ(reply["blocked"], false);
    }

    // Members are built in declaration order, so both servers exist before repo_ takes references
    // to them, and repo_ is destroyed before they are.
    test::TempDir dir_;
    FakeServer front_;
    FakeServer storage_;
    FakeModelRepository repo_{front_, storage_};
    const std::string bytes_ = model_bytes(1'200'000, 'a');
};

TEST_F(ModelDownload, FollowsTheRedirectToTheStorageHostWithoutCredentials) {
    repo_.put(kModel, bytes_);
    auto state = make_state(util::sha1_hex(bytes_));
    auto r = ensure_model(*state, kModel);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(*r, model_file());
    EXPECT_EQ(test::read_file(*r), bytes_);
    EXPECT_FALSE(fs::exists(part_file()));

    // Exactly one request reaches each host, the front's redirect and the storage host's body, and
    // neither carries an Authorization header.
    ASSERT_EQ(front_.requests_to(kFile).size(), 1u);
    ASSERT_EQ(storage_.requests_to(kBlob).size(), 1u);
    for (const auto& req : {front_.requests_to(kFile)[0], storage_.requests_to(kBlob)[0]}) {
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.header("Authorization"), "");
        EXPECT_EQ(req.header("User-Agent"), "TolvanMeet/0.1.1");
    }
    // The Host header shows the redirect was followed to the name localhost rather than 127.0.0.1.
    EXPECT_EQ(storage_.requests_to(kBlob)[0].header("Host"), "localhost:" + std::to_string(storage_.port()));
    // Two lines: the guard's, then the final reply's status (after the redirect).
    const auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    expect_download_lines(lines[0], lines[1], 200);

    // Present and matching: used without a request.
    ASSERT_TRUE(ensure_model(*state, kModel).ok());
    EXPECT_EQ(front_.requests().size(), 1u);
}

// Nothing was put, so the front answers 404; the error carries the status and its reason, and
// neither a part file nor a model file is left.
TEST_F(ModelDownload, A404FailsWithItsReasonAndWritesNothing) {
    auto state = make_state(util::sha1_hex(bytes_));
    auto r = ensure_model(*state, kModel);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "model download failed: 404 Not Found");
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_FALSE(fs::exists(model_file()));
    const auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    expect_download_lines(lines[0], lines[1], 404);
}

TEST_F(ModelDownload, StatusWithoutAStandardReason) {
    repo_.put(kModel, bytes_);
    // The front answers the next request for kFile with 599 and body {}; 599 has no standard
    // reason phrase, so <unknown status code> takes its place in the error.
    front_.fail_next(kFile, 599, "{}");
    auto state = make_state("");
    auto r = ensure_model(*state, kModel);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "model download failed: 599 <unknown status code>");
}

// The served bytes (seed 'z') never match the digest of bytes_ (seed 'a'), so the download is
// tried once more and then given up.
TEST_F(ModelDownload, AWrongDownloadIsFetchedAgainAndASecondOneFails) {
    repo_.put(kModel, model_bytes(1'200'000, 'z'));
    auto state = make_state(util::sha1_hex(bytes_));
    auto r = ensure_model(*state, kModel);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(),
              "model download failed: ggml-base.en.bin does not match its published digest");
    // Two bodies and four log lines: a guard line and a reply line for each attempt.
    EXPECT_EQ(repo_.bodies_sent(kModel), 2);
    EXPECT_EQ(log().size(), 4u);
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_FALSE(fs::exists(model_file()));
}

// A present file with a differing digest is not kept; one download replaces it.
TEST_F(ModelDownload, APresentFileWithAWrongDigestIsReplaced) {
    repo_.put(kModel, bytes_);
    fs::create_directories(model_file().parent_path());
    test::write_file(model_file(), model_bytes(1'200'000, 'q'));
    auto state = make_state(util::sha1_hex(bytes_));
    auto r = ensure_model(*state, kModel);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(test::read_file(model_file()), bytes_);
    EXPECT_EQ(repo_.bodies_sent(kModel), 1);
}

TEST_F(ModelDownload, SizeRuleAtOneMillionBytes) {
    repo_.put(kModel, bytes_);
    auto state = make_state("");  // no digest: the size alone decides
    fs::create_directories(model_file().parent_path());
    // 1,000,001 bytes is accepted without a download, while exactly 1,000,000 below is not, so a
    // file must be strictly larger than 1,000,000 bytes.
    test::write_file(model_file(), std::string(1'000'001, 'x'));
    ASSERT_TRUE(ensure_model(*state, kModel).ok());
    EXPECT_EQ(repo_.bodies_sent(kModel), 0);
    test::write_file(model_file(), std::string(1'000'000, 'x'));
    ASSERT_TRUE(ensure_model(*state, kModel).ok());
    EXPECT_EQ(repo_.bodies_sent(kModel), 1);
    EXPECT_EQ(test::read_file(model_file()), bytes_);
}

TEST_F(ModelDownload, TwoRunsNeedingTheSameModelDownloadItOnce) {
    repo_.put(kModel, bytes_);
    auto state = make_state(util::sha1_hex(bytes_));
    front_.stall_next(kFile, 2);
    auto first = std::async(std::launch::async, [&] { return ensure_model(*state, kModel); });
    // Waiting for the first request before starting the second makes sure the first run already
    // holds the download when the second begins.
    ASSERT_TRUE(front_.wait_for_requests(1, std::chrono::seconds(10)));
    auto second = std::async(std::launch::async, [&] { return ensure_model(*state, kModel); });
    // The second run waits for the first instead of starting its own download.
    EXPECT_FALSE(front_.wait_for_requests(2, std::chrono::milliseconds(300)));
    // Release the first run's request (and, should the lock be missing, any
    // other that arrives) until both runs are done.
    while (second.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready ||
           first.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // Released every 50 ms while waiting, since the first run cannot finish while its request
        // is held.
        front_.release_stalls();
    }
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a.ok()) << a.error().full_text();
    ASSERT_TRUE(b.ok()) << b.error().full_text();
    // One request and one body: the second run used the file the first one wrote.
    EXPECT_EQ(front_.requests_to(kFile).size(), 1u);
    EXPECT_EQ(repo_.bodies_sent(kModel), 1);
    EXPECT_EQ(test::read_file(model_file()), bytes_);
}

// The storage host holds the body and stall_seconds is 1, so the download is abandoned as too
// slow.
TEST_F(ModelDownload, AStalledDownloadIsGivenUpAndLeavesNoPartFile) {
    repo_.put(kModel, bytes_);
    auto state = make_state(util::sha1_hex(bytes_));
    storage_.stall_next(kBlob);
    ModelDownloadOptions options;
    options.stall_seconds = 1;
    auto r = ensure_model(*state, kModel, options);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().full_text().find("too slow"), std::string::npos) << r.error().full_text();
    // Released after the checks so the held request can finish.
    storage_.release_stalls();
    // No reply arrived from the storage host: the guard's line alone.
    ASSERT_EQ(log().size(), 1u);
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownload, ABodyThatBreaksOffLeavesNoPartFile) {
    repo_.put(kModel, bytes_);
    auto state = make_state(util::sha1_hex(bytes_));
    // The storage host ends the next body early; the incomplete download must survive neither as a
    // part file nor as a model file.
    storage_.break_off_next(kBlob);
    auto r = ensure_model(*state, kModel);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownload, ASlowSteadyLineIsNotCutByTheWholeRequestLimit) {
    repo_.put(kModel, bytes_);
    auto state = make_state(util::sha1_hex(bytes_));
    // A client whose limit on a whole request is one second, and a body that
    // takes about two to arrive.
    netlog::HttpClient::Options client_options;
    client_options.user_agent = "TolvanMeet/0.1.1";
    client_options.timeout_seconds = 1;
    // Replaces the state's HTTP client with one whose whole-request limit is one second; value()
    // expects the client to be created.
    state->net_log.client = std::move(netlog::HttpClient::create(client_options).value());
    repo_.set_drip(5, std::chrono::milliseconds(500));
    ModelDownloadOptions options;
    // A stall limit of 5 seconds keeps the stall check out of the way, so success shows the
    // one-second whole-request limit does not cut a body that is still arriving.
    options.stall_seconds = 5;
    auto r = ensure_model(*state, kModel, options);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(test::read_file(model_file()), bytes_);
}

// Both hosts over TLS, with the test's certificate trusted by the client.
class SecureModelDownload : public ::testing::Test {
protected:
    // No digest is set, so the size rule alone judges the file; the test certificate is passed as
    // the extra CA so the client trusts both TLS servers.
    std::unique_ptr<state::AppState> make_state(const FakeModelRepository& repo) {
        state::BuildConfig config = state::BuildConfig::from_build();
        config.model_base_url = repo.base_url();
        config.model_sha1 = {};
        config.extra_ca_file = cert_.cert_file.string();
        return state::AppState::create(dir_.path(), config, std::make_unique<platform::secrets::MemoryStore>());
    }
    fs::path model_file() const { return dir_.path() / "models" / "ggml-base.en.bin"; }

    // certs_ comes before cert_ and cert_ before front_, so the directory exists when the
    // certificate is made and the certificate exists when the server starts.
    test::TempDir certs_;
    test::TempDir dir_;
    test::TestCertificate cert_ = test::TestCertificate::make(certs_.path());
    FakeServer front_{cert_};
    const std::string bytes_ = model_bytes(1'200'000, 'a');
};

TEST_F(SecureModelDownload, FollowsTheRedirectToAnotherHttpsHost) {
    // The storage server uses the same certificate, so the redirect from https to https across
    // host names is followed.
    FakeServer storage(cert_);
    FakeModelRepository repo(front_, storage);
    repo.put(kModel, bytes_);
    auto state = make_state(repo);
    auto r = ensure_model(*state, kModel);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(test::read_file(model_file()), bytes_);
    EXPECT_EQ(storage.requests_to(kBlob).size(), 1u);
}

TEST_F(SecureModelDownload, NeverFollowsARedirectFromHttpsDownToHttp) {
    FakeServer plain_storage;
    FakeModelRepository repo(front_, plain_storage);
    repo.put(kModel, bytes_);
    // Points the front's redirect at a plain http URL; the download must fail after one front
    // request, with nothing reaching the plain server and no model file written.
    repo.redirect_to("http://localhost:" + std::to_string(plain_storage.port()));
    auto state = make_state(repo);
    auto r = ensure_model(*state, kModel);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(front_.requests_to(kFile).size(), 1u);
    EXPECT_TRUE(plain_storage.requests().empty());
    EXPECT_FALSE(fs::exists(model_file()));
}

}  // namespace
}  // namespace tolvan::transcribe
