// The test build's knob for the reminder loop's interval, which the program
// tests use instead of waiting 30 s; anything but a sensible count of
// milliseconds leaves the 30 s.
#include <gtest/gtest.h>

#include <cstdlib>

#include "state/build_config.h"

namespace tolvan::state {
namespace {

TEST(ReminderIntervalKnob, ReadInTestBuildsOnly) {
    ASSERT_TRUE(is_test_build());
    struct Case {
        const char* value;
        std::optional<std::int64_t> ms;
    };
    for (const Case& c : {Case{"250", 250}, Case{"86400000", 86'400'000}, Case{"0", std::nullopt},
                          Case{"-5", std::nullopt}, Case{"86400001", std::nullopt}, Case{"12abc", std::nullopt},
                          Case{"", std::nullopt}, Case{"99999999999999999999", std::nullopt}}) {
        ::setenv("TOLVAN_TEST_REMINDER_INTERVAL_MS", c.value, 1);
        EXPECT_EQ(BuildConfig::from_build().reminder_interval_ms, c.ms) << c.value;
    }
    ::unsetenv("TOLVAN_TEST_REMINDER_INTERVAL_MS");
    EXPECT_FALSE(BuildConfig::from_build().reminder_interval_ms);
}

}  // namespace
}  // namespace tolvan::state
