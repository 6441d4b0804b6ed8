// The page command network_log on a whole AppState.
#include "netlog/log_command.h"

#include <gtest/gtest.h>

#include "netlog/network_log.h"
#include "network_test_support.h"
#include "support/temp_dir.h"

namespace tolvan::netlog {
namespace {

using util::json::Value;

// Records 250 requests, /p0 to /p249. No limit or a null limit gives 200 entries, 0 gives none,
// and a limit past the count gives all 250.
TEST(NetworkLogCommand, LimitArgument) {
    test::TestApp t("http://127.0.0.1:9");
    // Creates the log file's directory before anything is recorded.
    std::filesystem::create_directories(t.app().net_log.path.parent_path());
    for (int i = 0; i < 250; ++i) {
        record_request(t.app().net_log, "GET", "https://h.example/p" + std::to_string(i), 0, "", false, std::nullopt, false);
    }
    auto count = [&](Value args) { return network_log(t.app(), args).value().size(); };
    EXPECT_EQ(count(Value::object()), 200u);
    EXPECT_EQ(count(Value{{"limit", nullptr}}), 200u);
    EXPECT_EQ(count(Value{{"limit", 0}}), 0u);
    EXPECT_EQ(count(Value{{"limit", 3}}), 3u);
    EXPECT_EQ(count(Value{{"limit", std::numeric_limits<std::uint64_t>::max()}}), 250u);
    auto last = network_log(t.app(), Value{{"limit", 1}}).value();
    // Limit 1 returns only the newest entry, so the list is taken from the end.
    EXPECT_EQ(last[0]["path"], "/p249");

    // Negative and fractional limits are rejected with the argument error, not clamped.
    EXPECT_EQ(network_log(t.app(), Value{{"limit", -1}}).error().message(),
              "invalid args `limit` for command `network_log`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(network_log(t.app(), Value{{"limit", 2.5}}).error().message(),
              "invalid args `limit` for command `network_log`: invalid type: floating point `2.5`, expected u64");

    // With the file gone the reply is an empty list, not an error.
    std::filesystem::remove(t.app().net_log.path);
    EXPECT_TRUE(network_log(t.app(), Value::object()).value().empty());
}

}  // namespace
}  // namespace tolvan::netlog
