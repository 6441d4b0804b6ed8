// Platform detection is a plain substring test on the lowered link, first hit
// deciding; the table pins the order and the cases where that order matters.
#include <gtest/gtest.h>

#include <string>

#include "calendar/platform.h"

namespace tolvan::calendar {
namespace {

// The own-service hosts the table is matched against, already in lower case as from_config yields
// them, so the rows with mixed-case links test the lowering of the link and not of the hosts.
MeetingHosts corvath_hosts() { return {"meet.corvath.example", "corvath-meet.example"}; }

// One table row: the name labels the test instance and the failure output, the link is the input
// and platform is the expected answer.
struct PlatformCase {
    const char* name;
    std::string link;
    std::string_view platform;
};

// gtest calls this to print a failing row; printing only the name keeps the output readable, since
// gtest would otherwise dump the struct's bytes.
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class PlatformFromLink : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformFromLink, FirstMatchDecides) {
    // Every row uses the same hosts, so the link is the only thing that varies.
    EXPECT_EQ(platform_from_link(GetParam().link, corvath_hosts()), GetParam().platform);
}

// The "_before_" rows each hold two known names in one link, and their answers fix the order of
// the checks: zoom, then teams, then meet, then the own hosts, then webex. The last argument turns
// each row's name into the instance's suffix, so the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, PlatformFromLink,
    ::testing::Values(
        PlatformCase{"zoom", "https://us02web.zoom.us/j/81234567890?pwd=abc", "zoom"},
        PlatformCase{"zoom_capitals", "HTTPS://US02WEB.ZOOM.US/J/81234567890", "zoom"},
        PlatformCase{"teams_microsoft", "https://teams.microsoft.com/l/meetup-join/19%3ameeting", "teams"},
        PlatformCase{"teams_live", "https://teams.live.com/meet/9387", "teams"},
        PlatformCase{"meet", "https://meet.google.com/abc-defg-hij", "meet"},
        PlatformCase{"corvath_service_host", "https://meet.corvath.example/r/standup", "corvath-meet"},
        PlatformCase{"corvath_second_host", "https://corvath-meet.example/weekly", "corvath-meet"},
        PlatformCase{"corvath_host_in_capitals", "https://MEET.Corvath.Example/r/x", "corvath-meet"},
        PlatformCase{"webex", "https://acme.webex.com/acme/j.php?MTID=m1", "webex"},
        PlatformCase{"document", "https://docs.example.com/agenda", "other"},
        PlatformCase{"empty", "", "other"},
        PlatformCase{"phone", "tel:+4940123456", "other"},
        PlatformCase{"zoom_before_webex", "https://zoom.us/j/1?fallback=https://x.webex.com", "zoom"},
        PlatformCase{"zoom_before_teams", "https://teams.microsoft.com/redirect?to=zoom.us", "zoom"},
        PlatformCase{"teams_before_meet", "https://meet.google.com/x?via=teams.live", "teams"},
        PlatformCase{"meet_before_corvath", "https://meet.corvath.example/?from=meet.google", "meet"},
        PlatformCase{"corvath_before_webex", "https://webex.com/?room=corvath-meet.example", "corvath-meet"},
        PlatformCase{"substring_in_query", "https://redirect.example/?u=meet.google.com%2Fabc", "meet"},
        PlatformCase{"no_scheme", "zoom.us/j/1", "zoom"},
        PlatformCase{"near_miss", "https://zoom.example/us", "other"},
        // Unicode lower case: a capital dotted I lowers to "i" with a
        // combining dot, so it spells no known name.
        PlatformCase{"webex_in_turkish_capitals", "https://W\u0130BEX.example", "other"},
        PlatformCase{"broken_utf8", "https://zoom.us/\xff\xfe", "zoom"}),
    [](const auto& info) { return std::string(info.param.name); });

// Skipping an empty host must not end the search either: the webex check, which runs after the own
// hosts, still finds its name.
TEST(PlatformFromLinkHosts, EmptyHostNamesClaimNoLink) {
    // With the hosts unset, "" would be found in every link; it must not be.
    EXPECT_EQ(platform_from_link("https://docs.example.com", MeetingHosts{}), "other");
    EXPECT_EQ(platform_from_link("https://x.webex.com", MeetingHosts{}), "webex");
}

// from_config keeps only the host of the base address, dropping scheme and port and lowering it;
// the second host is lowered as given.
TEST(PlatformFromLinkHosts, HostsComeFromTheBuildSettings) {
    state::BuildConfig config;
    config.meetings_base_url = "https://Meet.Corvath.Example:8443";
    config.meetings_second_host = "Corvath-Meet.Example";
    const auto hosts = MeetingHosts::from_config(config);
    EXPECT_EQ(hosts.service_host, "meet.corvath.example");
    EXPECT_EQ(hosts.second_host, "corvath-meet.example");
    // The port in the link does not stop the match, because the host is looked for as a substring.
    EXPECT_EQ(platform_from_link("https://meet.corvath.example:8443/r/1", hosts), "corvath-meet");

    // An address that does not parse gives an empty host, which the test above shows claims no
    // link.
    config.meetings_base_url = "not an address";
    EXPECT_EQ(MeetingHosts::from_config(config).service_host, "");
}

// A numeric loopback host is kept as it is, so a local server started by the program tests counts
// as the own meeting service.
TEST(PlatformFromLinkHosts, LoopbackServiceHostForTests) {
    state::BuildConfig config;
    config.meetings_base_url = "http://127.0.0.1:41234";
    const auto hosts = MeetingHosts::from_config(config);
    EXPECT_EQ(hosts.service_host, "127.0.0.1");
    EXPECT_EQ(platform_from_link("http://127.0.0.1:41234/r/room", hosts), "corvath-meet");
}

}  // namespace
}  // namespace tolvan::calendar
