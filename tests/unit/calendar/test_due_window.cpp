// The due window of an event and the choice of what one reminder pass
// announces, at the exact edges and with leads far outside any sensible value.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "lib/reminders.h"

namespace tolvan::lib {
namespace {

using std::chrono::nanoseconds;
using util::Timestamp;

Timestamp at(const char* text) { return *util::parse_rfc3339(text); }

struct WindowCase {
    const char* name;
    std::int64_t lead_minutes;
    const char* now;
    bool due;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class DueWindow : public ::testing::TestWithParam<WindowCase> {};

// The event starts at 10:00:00 UTC.
TEST_P(DueWindow, EdgesIncluded) {
    EXPECT_EQ(is_due(at("2026-10-08T10:00:00Z"), GetParam().lead_minutes, at(GetParam().now)), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DueWindow,
    ::testing::Values(
        WindowCase{"lead1_just_before", 1, "2026-10-08T09:58:59.999999999Z", false},
        WindowCase{"lead1_opens", 1, "2026-10-08T09:59:00Z", true},
        WindowCase{"lead1_at_start", 1, "2026-10-08T10:00:00Z", true},
        WindowCase{"lead1_closes", 1, "2026-10-08T10:10:00Z", true},
        WindowCase{"lead1_just_after", 1, "2026-10-08T10:10:00.000000001Z", false},
        WindowCase{"lead0_before_start", 0, "2026-10-08T09:59:59.999999999Z", false},
        WindowCase{"lead0_at_start", 0, "2026-10-08T10:00:00Z", true},
        WindowCase{"lead15_opens", 15, "2026-10-08T09:45:00Z", true},
        WindowCase{"minus5_at_start", -5, "2026-10-08T10:00:00Z", false},
        WindowCase{"minus5_just_before", -5, "2026-10-08T10:04:59.999999999Z", false},
        WindowCase{"minus5_opens", -5, "2026-10-08T10:05:00Z", true},
        WindowCase{"minus5_closes", -5, "2026-10-08T10:10:00Z", true},
        WindowCase{"minus10_single_instant", -10, "2026-10-08T10:10:00Z", true},
        WindowCase{"minus10_before_it", -10, "2026-10-08T10:09:59.999999999Z", false},
        WindowCase{"minus11_empty", -11, "2026-10-08T10:10:00Z", false},
        WindowCase{"minus11_at_its_start", -11, "2026-10-08T10:11:00Z", false},
        WindowCase{"a_week_ahead", 7 * 24 * 60, "2026-10-01T10:00:00Z", true},
        // A lead whose nanoseconds overflow, or whose seconds overflow, or
        // which reaches outside the representable instants: not due.
        WindowCase{"lead_seconds_overflow", std::numeric_limits<std::int64_t>::max() / 60 + 1,
                   "2026-10-08T10:00:00Z", false},
        WindowCase{"lead_max", std::numeric_limits<std::int64_t>::max(), "2026-10-08T10:00:00Z", false},
        WindowCase{"lead_min", std::numeric_limits<std::int64_t>::min(), "2026-10-08T10:10:00Z", false},
        WindowCase{"lead_very_negative", -200'000'000, "2026-10-08T10:10:00Z", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DueWindowRange, WindowMustStartWithinTheRepresentableInstants) {
    // Instants reach back to 1677-09-21T00:12:43.145224192Z: from this start
    // a lead of 183,580,427 minutes still opens a window, one more does not.
    const Timestamp start = at("2026-10-08T10:00:00Z");
    EXPECT_TRUE(is_due(start, 183'580'427, start));
    EXPECT_TRUE(is_due(start, 183'580'427, at("1677-09-21T00:13:00Z")));
    EXPECT_FALSE(is_due(start, 183'580'427, at("1677-09-21T00:12:59.999999999Z")));
    EXPECT_FALSE(is_due(start, 183'580'428, start));
    // A lead whose nanoseconds alone overflow 64 bits but whose window fits.
    EXPECT_TRUE(is_due(start, 153'722'868, start));
    // Negative leads push the window's start past 2262-04-11.
    EXPECT_FALSE(is_due(start, -153'722'867, at("2262-04-11T23:47:16Z")));
}

TEST(DueWindowRange, StartsAtTheEdgesOfTheRange) {
    // start + 600 s falls outside the range: the window cannot be computed.
    const Timestamp last = Timestamp::max();
    EXPECT_FALSE(is_due(last, 1, last));
    const Timestamp first = Timestamp::min();
    EXPECT_FALSE(is_due(first, 1, first));
    EXPECT_TRUE(is_due(first, 0, first));
}

// ---- What one pass announces --------------------------------------------------

calendar::CalendarEvent event(std::string id, const char* start, std::optional<std::string> link,
                              std::string platform = "zoom") {
    calendar::CalendarEvent e;
    e.id = std::move(id);
    e.title = "Call " + e.id;
    e.start = at(start);
    e.join_url = std::move(link);
    e.platform = std::move(platform);
    return e;
}

struct Claims {
    std::set<std::string> ids;
    std::vector<std::string> asked;
    bool operator()(const std::string& id) {
        asked.push_back(id);
        return ids.insert(id).second;
    }
};

TEST(NextDueEvent, SkipsNoLinkCorvathAndNotDueWithoutClaimingThem) {
    const std::vector<calendar::CalendarEvent> events{
        event("no-link", "2026-10-08T10:00:00Z", std::nullopt, "other"),
        event("corvath", "2026-10-08T10:00:00Z", "https://meet.corvath.example/r/1", "corvath-meet"),
        event("later", "2026-10-08T11:00:00Z", "https://zoom.us/j/2"),
        event("empty-link", "2026-10-08T10:00:00Z", "", "other"),
    };
    Claims claims;
    auto fn = std::ref(claims);
    const auto* chosen = next_due_event(events, 1, at("2026-10-08T10:00:00Z"), fn);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->id, "empty-link");
    EXPECT_EQ(claims.asked, (std::vector<std::string>{"empty-link"}));
}

TEST(NextDueEvent, OneAnnouncementPerPassAndOncePerId) {
    std::vector<calendar::CalendarEvent> events{
        event("first", "2026-10-08T10:00:00Z", "https://zoom.us/j/1"),
        event("second", "2026-10-08T10:01:00Z", "https://meet.google.com/a", "meet"),
    };
    Claims claims;
    auto fn = std::ref(claims);
    const Timestamp now = at("2026-10-08T10:00:30Z");
    EXPECT_EQ(next_due_event(events, 1, now, fn)->id, "first");
    EXPECT_EQ(claims.asked, (std::vector<std::string>{"first"}));  // the pass stops there
    EXPECT_EQ(next_due_event(events, 1, now, fn)->id, "second");
    EXPECT_EQ(next_due_event(events, 1, now, fn), nullptr);
    // Moved to another time under the same id: still not announced again.
    events[0].start = at("2026-10-08T10:05:00Z");
    EXPECT_EQ(next_due_event(events, 10, now, fn), nullptr);
}

TEST(ReminderBody, TitleInPlace) {
    EXPECT_EQ(reminder_body("Meeting"), "Meeting is starting. Record it?");
    EXPECT_EQ(reminder_body("<b>Q3</b> & co"), "<b>Q3</b> & co is starting. Record it?");
}

}  // namespace
}  // namespace tolvan::lib
