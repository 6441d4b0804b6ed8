/*
 * Tests the updater's version and release handling. Version::parse accepts only strict semantic
 * versions, and is_newer orders them by semantic precedence while ignoring build metadata.
 * read_manifest gives an error for a malformed manifest or a missing target build, an empty
 * optional when the release is not newer than the running version, and an Update otherwise.
 * to_page_record turns that Update and a resource id into the record for the page. UpdateResources
 * stores updates under ids, and updater_config builds the updater settings from a plugin entry.
 */
#include <gtest/gtest.h>

#include "platform/updater/updater.h"
#include "platform/updater/version.h"

namespace tolvan::platform::updater {
namespace {

TEST(Version, ParsesStrictSemanticVersions) {
    // Pre-release identifiers are split on dots into a list, build metadata stays one string, and
    // to_string writes the same text back.
    auto v = Version::parse("1.2.3-beta.4+build.5");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"beta", "4"}));
    EXPECT_EQ(v->build, "build.5");
    EXPECT_EQ(v->to_string(), "1.2.3-beta.4+build.5");
    // Rejected here: missing or extra core parts, a prefix or surrounding blank, leading zeros in
    // a core part or a numeric pre-release part, an empty pre-release, identifier or build, an
    // underscore, non-digit core parts, a leading sign, and a number too large to parse.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03",
                            "1.2.3-", "1.2.3-a..b", "1.2.3-01", "1.2.3+", "1.2.3-a_b", "a.b.c", "-1.2.3",
                            "99999999999999999999.0.0"}) {
        EXPECT_FALSE(Version::parse(bad).has_value()) << bad;
    }
}

struct Ordered {
    const char* lower;
    const char* higher;
};

class VersionOrder : public ::testing::TestWithParam<Ordered> {};

// Each pair must compare strictly one way: the higher is newer than the lower, and neither version
// is newer than itself.
TEST_P(VersionOrder, OnlyTheHigherIsNewer) {
    auto lo = Version::parse(GetParam().lower);
    auto hi = Version::parse(GetParam().higher);
    ASSERT_TRUE(lo && hi);
    EXPECT_TRUE(is_newer(*hi, *lo));
    EXPECT_FALSE(is_newer(*lo, *hi));
    EXPECT_FALSE(is_newer(*lo, *lo));
    EXPECT_FALSE(is_newer(*hi, *hi));
}

// The pairs cover the precedence rules. Core parts compare as numbers (0.9.9 < 0.10.0), and a
// pre-release sorts below its release. When the shared identifiers are equal, more identifiers
// sort higher. Numeric identifiers sort below text ones and compare as numbers (beta.2 < beta.11).
// A pre-release of a higher patch still beats a lower release.
INSTANTIATE_TEST_SUITE_P(Table, VersionOrder,
                         ::testing::Values(Ordered{"0.1.1", "0.1.2"}, Ordered{"0.1.1", "0.2.0"},
                                           Ordered{"0.1.1", "1.0.0"}, Ordered{"0.9.9", "0.10.0"},
                                           Ordered{"1.9.0", "1.10.0"}, Ordered{"1.0.0-alpha", "1.0.0"},
                                           Ordered{"1.0.0-alpha", "1.0.0-alpha.1"},
                                           Ordered{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                                           Ordered{"1.0.0-alpha.beta", "1.0.0-beta"},
                                           Ordered{"1.0.0-beta.2", "1.0.0-beta.11"},
                                           Ordered{"1.0.0-beta.11", "1.0.0-rc.1"}, Ordered{"1.0.0-rc.1", "1.0.0"},
                                           Ordered{"0.1.1", "0.1.2-rc.1"}));

TEST(Version, BuildMetadataDoesNotMakeANewerVersion) {
    // Build metadata is ignored both by is_newer and by equality.
    EXPECT_FALSE(is_newer(*Version::parse("0.1.1+2"), *Version::parse("0.1.1+1")));
    EXPECT_EQ(*Version::parse("0.1.1+2"), *Version::parse("0.1.1"));
}

// One release with builds for two targets; read_manifest picks the entry whose key is the
// requested target.
const char* kManifest = R"({
  "version": "0.2.0",
  "notes": "Faster transcription.",
  "pub_date": "2025-05-01T10:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://releases.example/meet/tolvan-meet-0.2.0", "signature": "c2ln"},
    "linux-aarch64": {"url": "https://releases.example/meet/tolvan-meet-0.2.0-arm", "signature": "c2ln"}
  }
})";

TEST(Manifest, ANewerReleaseBecomesAnUpdate) {
    auto u = read_manifest(kManifest, "0.1.1", "linux-x86_64");
    ASSERT_TRUE(u.ok()) << u.error().full_text();
    ASSERT_TRUE(u->has_value());
    const Update& up = **u;
    EXPECT_EQ(up.version, "0.2.0");
    EXPECT_EQ(up.url, "https://releases.example/meet/tolvan-meet-0.2.0");
    // In the page record, currentVersion is the version passed to read_manifest, date comes from
    // pub_date, body from notes, and rid is the id given to to_page_record.
    EXPECT_EQ(up.to_page_record(7), (nlohmann::json{{"version", "0.2.0"},
                                                      {"currentVersion", "0.1.1"},
                                                      {"date", "2025-05-01T10:00:00Z"},
                                                      {"body", "Faster transcription."},
                                                      {"rid", 7}}));
}

TEST(Manifest, TheSameOrAnOlderReleaseIsNoUpdate) {
    // A running version equal to or above the release gives an ok result holding no Update.
    for (const char* current : {"0.2.0", "0.3.0", "1.0.0"}) {
        auto u = read_manifest(kManifest, current, "linux-x86_64");
        ASSERT_TRUE(u.ok()) << current;
        EXPECT_FALSE(u->has_value()) << current;
    }
}

TEST(Manifest, FaultsAreErrors) {
    // Errors: text that is not JSON, a non-object, a missing or unparsable version, missing
    // platforms, and a target build lacking its url or its signature.
    const char* bad[] = {
        "not json",
        "[]",
        R"({"platforms": {}})",
        R"({"version": "two", "platforms": {}})",
        R"({"version": "0.2.0"})",
        R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"signature": "c2ln"}}})",
        R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://x/y"}}})",
    };
    for (const char* m : bad) EXPECT_FALSE(read_manifest(m, "0.1.1", "linux-x86_64").ok()) << m;
    // A target absent from platforms is an error rather than an empty result, and the message
    // names the target.
    auto missing = read_manifest(kManifest, "0.1.1", "linux-riscv64");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "the release manifest has no build for linux-riscv64");
}

TEST(Manifest, OptionalTextsMayBeAbsent) {
    // Without pub_date and notes the Update is still made, and the record then carries null date
    // and body.
    auto u = read_manifest(R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://x/y", "signature": "c"}}})",
                           "0.1.1", "linux-x86_64");
    ASSERT_TRUE(u.ok() && u->has_value());
    auto rec = (*u)->to_page_record(1);
    EXPECT_TRUE(rec["date"].is_null());
    EXPECT_TRUE(rec["body"].is_null());
}

TEST(UpdateResources, GiveBackWhatWasAdded) {
    UpdateResources r;
    Update a;
    a.version = "0.2.0";
    // add gives a fresh id even for the same Update, and get on an id that was not returned gives
    // an empty optional.
    auto rid = r.add(a);
    EXPECT_EQ(r.get(rid)->version, "0.2.0");
    EXPECT_FALSE(r.get(rid + 1).has_value());
    EXPECT_NE(r.add(a), rid);
}

}  // namespace
}  // namespace tolvan::platform::updater

namespace tolvan::platform::updater {
namespace {

TEST(UpdaterConfig, ComesFromThePluginEntry) {
    nlohmann::ordered_json entry = {{"endpoints", {"https://releases.example/meet/latest.json"}},
                                    {"pubkey", "a2V5"},
                                    {"windows", {{"installMode", "passive"}}}};
    // The first endpoint, the pubkey, the current version, the installed path, this build's
    // target, a user agent built from the version and the byte cap all end up in the config; the
    // fourth argument is passed empty here.
    auto c = updater_config(entry, "0.1.1", "/opt/tolvan/tolvan-meet", "", 4096);
    ASSERT_TRUE(c.ok()) << c.error().full_text();
    EXPECT_EQ(c->endpoint, "https://releases.example/meet/latest.json");
    EXPECT_EQ(c->pubkey, "a2V5");
    EXPECT_EQ(c->current_version, "0.1.1");
    EXPECT_EQ(c->installed_path, "/opt/tolvan/tolvan-meet");
    EXPECT_EQ(c->target, current_target());
    // The expected prefix assumes the test runs on a Linux build.
    EXPECT_EQ(c->target.rfind("linux-", 0), 0u);
    EXPECT_EQ(c->fetch.user_agent, "TolvanMeet/0.1.1");
    EXPECT_EQ(c->max_download_bytes, 4096u);
    // A null entry, an entry without endpoints, one with an empty endpoints array and one without
    // a pubkey are each rejected.
    for (const auto& bad : {nlohmann::ordered_json(nullptr), nlohmann::ordered_json{{"pubkey", "a2V5"}},
                            nlohmann::ordered_json{{"endpoints", nlohmann::ordered_json::array()}, {"pubkey", "k"}},
                            nlohmann::ordered_json{{"endpoints", {"https://x"}}}}) {
        EXPECT_FALSE(updater_config(bad, "0.1.1", "/x", "", 4096).ok()) << bad.dump();
    }
}

}  // namespace
}  // namespace tolvan::platform::updater
