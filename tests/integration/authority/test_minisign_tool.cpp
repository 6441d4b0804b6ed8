// The verifier against signatures of the reference minisign tool, the one
// releases are signed with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/updater/minisign.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace tolvan::platform::updater {
namespace {

using test::TempDir;

// Adds redirections so the tool's output is thrown away and its input is empty, then returns
// std::system's raw status. Callers compare it only with zero, so any nonzero exit or shell
// failure counts as failure.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

class MinisignTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run("minisign -v"), 0) << "the minisign tool is missing (scripts/deps/authority.txt)";
        // The -W flag makes a key without a password, so the later signing runs with no prompt on
        // the closed input. The release is 100003 bytes, ending in text that differs from the
        // rest.
        ASSERT_EQ(run("minisign -G -W -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string()), 0);
        test::write_file(dir_ / "release", std::string(100000, 'r') + "end");
    }

    // Signs the release with the tool and the given flags, then reads the tool's .pub and .minisig
    // files with the updater's own parsers and verifies. A signing or parsing failure returns
    // early as its own error, so the caller can tell which step failed.
    Result<void> verify_with(const std::string& sign_flags) {
        std::string file = (dir_ / "release").string();
        if (run("minisign -S " + sign_flags + " -s " + (dir_ / "key.sec").string() + " -m " + file +
                " -t 'timestamp:1700000000\tfile:release'") != 0) {
            return Error("minisign could not sign");
        }
        auto key = MinisignPublicKey::from_file_text(test::read_file(dir_ / "key.pub"));
        if (!key) return key.error();
        auto sig = MinisignSignature::from_file_text(test::read_file(file + ".minisig"));
        if (!sig) return sig.error();
        EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:release");
        return verify(*key, *sig, test::read_file(file));
    }

    TempDir dir_;
};

TEST_F(MinisignTool, ItsPrehashedSignaturesHold) {
    auto r = verify_with("");
    EXPECT_TRUE(r.ok()) << r.error().full_text();
}

TEST_F(MinisignTool, ItsLegacySignaturesAreRefused) {
    // The -l flag makes the tool sign in its legacy mode. verify must refuse such a signature with
    // exactly the message below.
    auto r = verify_with("-l");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the signature uses the legacy minisign algorithm, which is not accepted");
}

TEST_F(MinisignTool, ItsPublicKeyFileIsWhatTheUpdaterIsConfiguredWith) {
    std::string file = test::read_file(dir_ / "key.pub");
    std::string config = test::base64(file);
    EXPECT_EQ(config.size(), 152u);
    auto key = MinisignPublicKey::from_config(config);
    ASSERT_TRUE(key.ok()) << key.error().full_text();
    // The tool writes the id as a hexadecimal number, without leading zeros.
    std::string id = key_id_text(key->key_id);
    // Strips leading zeros but keeps at least one character. For example, "00ab12" becomes "ab12".
    // An id of all zeros becomes "0", because find_first_not_of returns npos and the cap of
    // size()-1 stops before the last digit.
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    EXPECT_NE(file.find("minisign public key " + id + "\n"), std::string::npos) << file;
}

}  // namespace
}  // namespace tolvan::platform::updater
