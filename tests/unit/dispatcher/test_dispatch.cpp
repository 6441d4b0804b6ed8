// The dispatcher's routing and its argument readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "commands/args.h"
#include "commands/dispatcher.h"
#include "dispatcher_fixture.h"
#include "fixtures/services/fake_server.h"
#include "fixtures/services/identity.h"
#include "netlog/network_log.h"

namespace {

using nlohmann::json;
using tolvan::commands::Args;
using tolvan::commands::RunsOn;
using tolvan::test::DispatcherTest;
using tolvan::test::FakeIdentityService;
using tolvan::test::FakeServer;

using Dispatch = DispatcherTest;

// Each name differs from a real command only by case, surrounding white space, a separator or a
// dropped letter, and each one is expected to fail as not found, so lookup neither folds case nor
// trims; command_kind also gives nothing for such a name.
TEST_F(Dispatch, NamesAreMatchedExactly) {
    for (const char* name : {"Levels", "LEVELS", "levels ", " levels", "level", "get-state", "list_meetings\n"}) {
        EXPECT_EQ(failure(name), std::string("Command ") + name + " not found") << name;
    }
    EXPECT_FALSE(tolvan::commands::command_kind("Levels"));
}

// An unknown name makes dispatch_command return false without touching the reply, so whoever
// called it still owns the reply and must settle it.
TEST_F(Dispatch, AnUnknownNameIsLeftUnhandled) {
    bool answered = false;
    tolvan::platform::shell::Reply reply([&](tolvan::Result<tolvan::util::json::Record>) { answered = true; });
    tolvan::platform::shell::Call call{"no_such_command", json::object(), "main"};
    // Called directly rather than through the app, so the return value and the reply's state can
    // be checked on their own.
    EXPECT_FALSE(tolvan::commands::dispatch_command(app_, runtime_, call, reply));
    EXPECT_FALSE(reply.settled());
    reply.ok();  // settle here so the channel's drop does not answer later
    EXPECT_TRUE(answered);
}

// For in-place commands the reply callback runs on the calling thread and the reply is already
// settled when dispatch_command returns.
TEST_F(Dispatch, InPlaceCommandsAnswerBeforeDispatchReturns) {
    for (const char* name : {"levels", "save_settings", "list_meetings", "join_corvath_meet", "network_log",
                             "stop_recording", "retry_meeting"}) {
        ASSERT_EQ(tolvan::commands::command_kind(name), RunsOn::InPlace) << name;
        // Left at its default id until the callback runs, so a callback that never ran also fails
        // the equality check below.
        std::thread::id answered_on;
        tolvan::platform::shell::Reply reply([&](tolvan::Result<tolvan::util::json::Record>) { answered_on = std::this_thread::get_id(); });
        tolvan::platform::shell::Call call{name, json::object(), "main"};
        ASSERT_TRUE(tolvan::commands::dispatch_command(app_, runtime_, call, reply));
        EXPECT_TRUE(reply.settled()) << name;
        EXPECT_EQ(answered_on, std::this_thread::get_id()) << name;
    }
}

// Task commands are answered later from a runtime thread, so the answer is awaited through a
// promise and its thread must differ from the test's.
TEST_F(Dispatch, TaskCommandsAnswerFromTheRuntime) {
    for (const char* name : {"get_state", "get_meeting", "sign_in_device_finish", "start_recording"}) {
        ASSERT_EQ(tolvan::commands::command_kind(name), RunsOn::Task) << name;
        // A promise, not a plain variable, because the callback fires on another thread and the
        // test must wait for it.
        std::promise<std::thread::id> answered_on;
        tolvan::platform::shell::Reply reply(
            [&](tolvan::Result<tolvan::util::json::Record>) { answered_on.set_value(std::this_thread::get_id()); });
        tolvan::platform::shell::Call call{name, json::object(), "main"};
        ASSERT_TRUE(tolvan::commands::dispatch_command(app_, runtime_, call, reply));
        auto on = answered_on.get_future();
        // Bounds the wait so a task that never answers fails this case instead of hanging the run.
        ASSERT_EQ(on.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
        EXPECT_NE(on.get(), std::this_thread::get_id()) << name;
    }
    // These are only checked for their classification; they are not dispatched here.
    for (const char* name : {"sign_in", "sign_in_device_start", "sign_out", "upcoming_events"}) {
        EXPECT_EQ(tolvan::commands::command_kind(name), RunsOn::Task) << name;
    }
}

TEST_F(Dispatch, TheBodiesOfTheOtherCommandsAreReached) {
    // Signed out, nothing recording: each answers with its own words.
    EXPECT_EQ(failure("upcoming_events"), "not signed in");
    EXPECT_EQ(failure("stop_recording"), "Not recording.");
    EXPECT_EQ(failure("start_recording", {{"args", {{"title", "Call"}, {"consentConfirmed", false}}}}),
              "Confirm that everyone on the call knows it is being recorded first.");
    EXPECT_EQ(failure("start_recording", {{"args", {{"title", "Call"}, {"consentConfirmed", true}}}}), "Sign in first.");
    // While signed out, sign_out is expected to succeed and answer null.
    auto out = call("sign_out");
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_TRUE(out->is_null());
}

// Writes 205 lines when the default limit is 200, so the reply must drop the oldest five: 205 -
// 200 = 5 makes meeting 5 the first line kept and 204 the last.
TEST_F(Dispatch, NetworkLogRepliesTheLastLinesOldestFirst) {
    for (int i = 0; i < 205; ++i) {
        tolvan::netlog::record_request(state_->net_log.path, state_->net_log.file_lock, "GET",
                                       "https://meet.example/api/meetings/" + std::to_string(i) + "?q=1", 0, "",
                                       false, std::nullopt, false);
    }
    auto all = call("network_log");
    ASSERT_TRUE(all) << all.error().full_text();
    ASSERT_EQ(all->size(), 200u);
    // The stored path has no host and no query: the "?q=1" of the requested URL is gone.
    EXPECT_EQ((*all)[0]["path"], "/api/meetings/5");
    EXPECT_EQ((*all)[199]["path"], "/api/meetings/204");
    // A null limit counts the same as an absent one and uses the default of 200.
    EXPECT_EQ(call("network_log", {{"limit", nullptr}})->size(), 200u);
    // A limit of 0 is allowed and gives an empty array, not the default.
    EXPECT_EQ(*call("network_log", {{"limit", 0}}), json::array());
    auto two = call("network_log", {{"limit", 2}});
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1]["path"], "/api/meetings/204");
    EXPECT_EQ(call("network_log", {{"limit", 1000}})->size(), 205u);
    // A limit above the line count, even the largest u64, returns all 205 lines without wrapping
    // or failing.
    EXPECT_EQ(call("network_log", {{"limit", std::numeric_limits<std::uint64_t>::max()}})->size(), 205u);

    // A log that is not there (or cannot be read) gives no lines, not a failure.
    std::filesystem::remove(state_->net_log.path);
    // The file was removed just above, and the reply is an empty array rather than an error.
    EXPECT_EQ(*call("network_log"), json::array());
}

// The device sign-in through the page's route, against the fake identity
// service: the start, then the finish with the record handed back.
class DispatchDeviceSignIn : public DispatcherTest {
protected:
    // Points the identity base URL at the fake server, so the device flow's requests go to the
    // scripted identity service.
    void adjust_config(tolvan::state::BuildConfig& c) override { c.identity_base_url = server_.base_url(); }

    // Runs sign_in_device_start and returns its record for passing to sign_in_device_finish; on
    // failure it records a test failure and returns an empty object.
    json start_record() {
        auto start = call("sign_in_device_start");
        EXPECT_TRUE(start) << start.error().full_text();
        json record = start ? *start : json::object();
        record["interval"] = 0;  // poll without waiting
        return record;
    }

    // Reads the held tokens under tokens_lock, the lock that guards state_->tokens.
    std::optional<tolvan::state::Tokens> tokens() {
        auto guard = state_->tokens_lock.lock_blocking();
        return state_->tokens;
    }

    // Declared before identity_ so it is built first: identity_ is constructed with a reference to
    // it.
    FakeServer server_;
    FakeIdentityService identity_{server_};
};

// One scripted "authorization_pending" followed by approval means exactly two token requests. The
// tokens must end up both in memory and in the store.
TEST_F(DispatchDeviceSignIn, FinishPollsUntilApprovedStoresTheTokensAndRepliesNull) {
    identity_.script_device_polls({"authorization_pending"});
    auto done = call("sign_in_device_finish", {{"start", start_record()}});
    ASSERT_TRUE(done) << done.error().full_text();
    EXPECT_TRUE(done->is_null());
    // One pending poll plus the poll that succeeds gives 2.
    EXPECT_EQ(server_.requests_to("/api/oauth/token").size(), 2u);
    auto held = tokens();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->access_token, identity_.last_access_token());
    ASSERT_TRUE(store_->item());
    // The stored item is checked only for containing the access token text.
    EXPECT_NE(store_->item()->find(identity_.last_access_token()), std::string::npos);
}

// A refusal surfaces as the raw error code from the poll, and neither memory nor the store holds
// tokens afterwards.
TEST_F(DispatchDeviceSignIn, ARefusalIsTheFailureTextAndSignsNobodyIn) {
    identity_.script_device_polls({"access_denied"});
    EXPECT_EQ(failure("sign_in_device_finish", {{"start", start_record()}}), "access_denied");
    EXPECT_FALSE(tokens());
    EXPECT_FALSE(store_->item());
}

TEST_F(Dispatch, KeysACommandDoesNotUseAreIgnored) {
    // "id" and "settings" mean nothing to levels, and it still answers null.
    auto r = call("levels", {{"id", 5}, {"settings", "x"}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE(r->is_null());
}

// Every argument failure of the routed commands, as the page sees it.
struct ArgCase {
    // Command name passed to failure().
    const char* cmd;
    // The whole args value of the call; a binary value stands for a bytes payload.
    json args;
    // The exact failure text the page is expected to see.
    std::string text;
};

// A missing key, or a bytes payload, gives the "command X ..." wording; a key that is present but
// unreadable gives "invalid args `k` for command `X`: ...". Key lookup is case-sensitive, so
// "Settings" counts as missing.
TEST_F(Dispatch, ArgumentFailuresAreRepliedBeforeTheBodyRuns) {
    // A binary JSON value, used as the args of a call whose payload is raw bytes rather than an
    // object.
    const json bytes = json::binary({1, 2, 3});
    const std::vector<ArgCase> cases = {
        {"save_settings", json::object(), "command save_settings missing required key settings"},
        {"save_settings", {{"Settings", json::object()}}, "command save_settings missing required key settings"},
        {"save_settings", bytes,
         "command save_settings expected a value for key settings but the IPC call used a bytes payload"},
        {"save_settings", {{"settings", nullptr}},
         "invalid args `settings` for command `save_settings`: invalid type: null, expected struct Settings"},
        {"save_settings", {{"settings", "private"}},
         "invalid args `settings` for command `save_settings`: invalid type: string \"private\", expected struct "
         "Settings"},
        {"save_settings", {{"settings", {{"autoStart", "yes"}}}},
         "invalid args `settings` for command `save_settings`: invalid type: string \"yes\", expected a boolean"},
        {"save_settings", {{"settings", {{"mode", "public"}}}},
         "invalid args `settings` for command `save_settings`: unknown variant `public`, expected `private` or "
         "`standard`"},
        {"join_corvath_meet", json::object(), "command join_corvath_meet missing required key link"},
        {"join_corvath_meet", bytes,
         "command join_corvath_meet expected a value for key link but the IPC call used a bytes payload"},
        {"join_corvath_meet", {{"link", 42}},
         "invalid args `link` for command `join_corvath_meet`: invalid type: integer `42`, expected a string"},
        {"join_corvath_meet", {{"link", nullptr}},
         "invalid args `link` for command `join_corvath_meet`: invalid type: null, expected a string"},
        {"join_corvath_meet", {{"link", json::array({"abc"})}},
         "invalid args `link` for command `join_corvath_meet`: invalid type: sequence, expected a string"},
        {"get_meeting", json::object(), "command get_meeting missing required key id"},
        {"get_meeting", bytes, "command get_meeting expected a value for key id but the IPC call used a bytes payload"},
        {"get_meeting", {{"id", true}},
         "invalid args `id` for command `get_meeting`: invalid type: boolean `true`, expected a string"},
        {"retry_meeting", json::object(), "command retry_meeting missing required key id"},
        {"retry_meeting", bytes,
         "command retry_meeting expected a value for key id but the IPC call used a bytes payload"},
        {"retry_meeting", {{"id", json::object()}},
         "invalid args `id` for command `retry_meeting`: invalid type: map, expected a string"},
        {"network_log", json::parse(R"({"limit": -1})"),
         "invalid args `limit` for command `network_log`: invalid value: integer `-1`, expected u64"},
        {"network_log", json::parse(R"({"limit": 2.5})"),
         "invalid args `limit` for command `network_log`: invalid type: floating point `2.5`, expected u64"},
        {"network_log", bytes,
         "command network_log expected a value for key limit but the IPC call used a bytes payload"},
        {"sign_in_device_finish", json::object(), "command sign_in_device_finish missing required key start"},
        {"sign_in_device_finish", bytes,
         "command sign_in_device_finish expected a value for key start but the IPC call used a bytes payload"},
        {"sign_in_device_finish", {{"start", {{"device_code", "d"}, {"verification_uri", "https://id.example/d"}}}},
         "invalid args `start` for command `sign_in_device_finish`: missing field `user_code`"},
        {"sign_in_device_finish", {{"start", 5}},
         "invalid args `start` for command `sign_in_device_finish`: invalid type: integer `5`, expected struct "
         "DeviceStart"},
        {"sign_in_device_finish",
         {{"start", {{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", "v"}, {"interval", -1}}}},
         "invalid args `start` for command `sign_in_device_finish`: invalid value: integer `-1`, expected u64"},
        {"sign_in_device_finish",
         {{"start", {{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", "v"}, {"expires_in", 2.5}}}},
         "invalid args `start` for command `sign_in_device_finish`: invalid type: floating point `2.5`, expected u64"},
        {"start_recording", json::object(), "command start_recording missing required key args"},
        {"start_recording", bytes,
         "command start_recording expected a value for key args but the IPC call used a bytes payload"},
        {"start_recording", {{"args", {{"consentConfirmed", true}}}},
         "invalid args `args` for command `start_recording`: missing field `title`"},
    };
    // The dumped args are streamed with each failure so a failing case can be identified in the
    // output.
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.cmd, c.args), c.text) << c.cmd << " " << c.args.dump();
    }
    // No window and no settings file afterwards shows that neither the join body nor the save body
    // ran for any case.
    EXPECT_TRUE(app_.created_windows().empty());
    EXPECT_FALSE(std::filesystem::exists(state_->data_dir / "settings.json"));
}

// A key given twice inside an argument: the bridge reads the page's message
// text, and the argument cannot be read, in the shell's words for that.
TEST_F(Dispatch, AnArgumentWithARepeatedKeyIsRefusedWhereItIsUsed) {
    // An empty text marks a message expected to succeed.
    struct Case {
        std::string message;
        std::string text;
    };
    // The check applies at any depth inside an argument the command reads, including objects
    // inside arrays. A duplicate in an unread key ("x") does not matter. For the plugin command
    // the text names only the part after the last "|".
    const std::vector<Case> cases = {
        {R"({"cmd":"save_settings","args":{"settings":{"mode":"private","mode":"standard"}}})",
         "invalid args `settings` for command `save_settings`: duplicate field `mode`"},
        {R"({"cmd":"save_settings","args":{"settings":{"x":[{"a":1,"a":2}]},"other":1}})",
         "invalid args `settings` for command `save_settings`: duplicate field `a`"},
        {R"({"cmd":"get_meeting","args":{"id":"a","id":"b"}})",
         "invalid args `id` for command `get_meeting`: duplicate field `id`"},
        {R"({"cmd":"network_log","args":{"limit":5,"limit":6}})",
         "invalid args `limit` for command `network_log`: duplicate field `limit`"},
        {R"({"cmd":"sign_in_device_finish","args":{"start":{"device_code":"d","device_code":"e","user_code":"u",)"
         R"("verification_uri":"v"}}})",
         "invalid args `start` for command `sign_in_device_finish`: duplicate field `device_code`"},
        {R"({"cmd":"start_recording","args":{"args":{"title":"a","title":"b","consentConfirmed":true}}})",
         "invalid args `args` for command `start_recording`: duplicate field `title`"},
        {R"({"cmd":"join_corvath_meet","args":{"link":"abc","x":{"k":1,"k":2}}})", ""},  // not used: no matter
        {R"({"cmd":"plugin:event|listen","args":{"event":"a","event":"b","handler":1}})",
         "invalid args `event` for command `listen`: duplicate field `event`"},
        // Outside the arguments the message itself is spoiled.
        {R"({"cmd":"levels","cmd":"levels"})", "invalid command message"},
        {R"({"cmd":"levels","args":{},"args":{}})", "invalid command message"},
        {R"({"cmd":"levels","args":{},"x":{"k":1,"k":2}})", "invalid command message"},
    };
    for (const auto& c : cases) {
        // The success case goes through app_.post directly, since posted_failure expects a
        // failure.
        if (c.text.empty()) {
            // The raw message text is posted so that the repeated keys reach the bridge's own
            // reader.
            auto answer = app_.post(c.message);
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            auto r = answer.get();
            EXPECT_TRUE(r) << c.message << ": " << (r ? "" : r.error().full_text());
            continue;
        }
        EXPECT_EQ(posted_failure(c.message), c.text) << c.message;
    }
    // None of the duplicate settings messages got as far as writing the settings file.
    EXPECT_FALSE(std::filesystem::exists(state_->data_dir / "settings.json"));
    EXPECT_EQ(app_.created_windows().size(), 1u);  // the one link that was read
}

// What the page gets, written out whole: records keep their declared order,
// get_state and get_meeting their members in byte order of the key.
TEST_F(Dispatch, RecordsReachThePageInTheirOrder) {
    // The list_meetings reply embeds each meeting exactly as the compact writer produces it, byte
    // for byte.
    auto m = stored(tolvan::test::make_meeting("2026-03-01T09:00:00+00:00", tolvan::meeting::MeetingStatus::Sent));
    EXPECT_EQ(answer_text("list_meetings"), "{\"ok\":[" + tolvan::meeting::write_meeting_compact(m) + "]}");

    // Each log line as it stands in the file.
    const std::string first =
        R"({"z":1,"a":[true,null,-3,18446744073709551615,0.1,"téxt",{"y":{},"b":[]}],"m":2.5e-300})";
    // The same line with the non-ASCII letter written as escaped bytes, so the comparison does not
    // rest on the source file's encoding. The key order, the largest u64 and 2.5e-300 must pass
    // through unchanged.
    const std::string first_as_sent =
        "{\"z\":1,\"a\":[true,null,-3,18446744073709551615,0.1,\"t\xC3\xA9xt\",{\"y\":{},\"b\":[]}],\"m\":2.5e-300}";
    const std::string second = R"({"ts":"2026-03-01T09:00:00+00:00","method":"GET","b":2,"a":1})";
    {
        // Binary mode keeps the line endings exactly as written.
        std::ofstream log(state_->net_log.path, std::ios::binary);
        log << first << "\n" << second << "\n";
    }
    // Log lines are relayed as they stand in the file, not re-serialized: "z" before "a" and "ts"
    // before "b" keep their written order.
    EXPECT_EQ(answer_text("network_log"), "{\"ok\":[" + first_as_sent + "," + second + "]}");

    // get_state and get_meeting are checked for sorted keys at every depth, unlike the records
    // above.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{{"get_state", json::object()},
                                                                             {"get_meeting", {{"id", m.id}}}}) {
        const std::string text = answer_text(cmd, args);
        auto read = tolvan::util::json::parse_record(text);
        ASSERT_TRUE(read && read->contains("ok")) << text;
        // Every object of the reply, however deep, in byte order.
        std::vector<const tolvan::util::json::Record*> todo{&*read};
        while (!todo.empty()) {
            const auto* v = todo.back();
            todo.pop_back();
            std::string previous;
            bool first_key = true;
            for (auto it = v->begin(); it != v->end(); ++it) {
                // Arrays are walked for their children, but only objects have keys to compare.
                if (v->is_object()) {
                    // A strict less-than, so a key that appeared twice would also fail.
                    EXPECT_TRUE(first_key || previous < it.key()) << cmd << ": " << previous << " before " << it.key();
                    previous = it.key();
                    first_key = false;
                }
                if (it->is_structured()) todo.push_back(&*it);
            }
        }
    }
    // rfind at position 0 tests for a prefix: "meeting" and then "attendees" must come first, as
    // the smallest keys in byte order.
    EXPECT_EQ(answer_text("get_meeting", {{"id", m.id}}).rfind("{\"ok\":{\"meeting\":{\"attendees\":", 0), 0u);
}

// Only a non-negative integer JSON value is accepted. Integral floats such as 1e2, and 2^64 (one
// past the maximum, which the parser holds as a float), are refused with their float spelling.
TEST(ArgsReader, LimitIsAnUnsigned64BitIntegerWith200WhenAbsentOrNull) {
    struct Case {
        json args;
        std::optional<std::uint64_t> value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {json::object(), 200u, ""},
        {{{"limit", nullptr}}, 200u, ""},
        {{{"limit", 0}}, 0u, ""},
        {{{"limit", 7}}, 7u, ""},
        {json::parse(R"({"limit": 18446744073709551615})"), 18446744073709551615u, ""},
        {json::parse(R"({"limit": -1})"), std::nullopt,
         "invalid args `limit` for command `network_log`: invalid value: integer `-1`, expected u64"},
        {json::parse(R"({"limit": 2.5})"), std::nullopt,
         "invalid args `limit` for command `network_log`: invalid type: floating point `2.5`, expected u64"},
        {json::parse(R"({"limit": 1e2})"), std::nullopt,
         "invalid args `limit` for command `network_log`: invalid type: floating point `100.0`, expected u64"},
        {json::parse(R"({"limit": 18446744073709551616})"), std::nullopt,
         "invalid args `limit` for command `network_log`: invalid type: floating point `18446744073709551616.0`, "
         "expected u64"},
        {{{"limit", "5"}}, std::nullopt,
         "invalid args `limit` for command `network_log`: invalid type: string \"5\", expected u64"},
        {json::binary({1}), std::nullopt,
         "command network_log expected a value for key limit but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        // An Args reader built directly, without the dispatcher, read with a default of 200.
        auto r = Args("network_log", c.args).optional_u64("limit", 200);
        if (c.value) {
            ASSERT_TRUE(r) << c.args.dump() << ": " << r.error().full_text();
            EXPECT_EQ(*r, *c.value) << c.args.dump();
        } else {
            ASSERT_FALSE(r) << c.args.dump();
            EXPECT_EQ(r.error().full_text(), c.text) << c.args.dump();
        }
    }
}

// When the args are not an object, any key lookup reports the key as missing rather than reporting
// a type error.
TEST(ArgsReader, ArgumentsThatAreNoObjectHoldNoKey) {
    for (const json& args : {json(nullptr), json::array({"x"}), json("id")}) {
        auto r = Args("get_meeting", args).text("id");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full_text(), "command get_meeting missing required key id");
    }
}

}  // namespace

namespace {

}  // namespace

namespace {

// With no application state registered, each command fails naming itself, before any argument
// reading or command body.
TEST(DispatchWithoutState, EveryCommandSaysTheStateIsMissing) {
    tolvan::platform::shell::MemoryApp app;
    app.add_window("main");
    tolvan::util::Runtime runtime;
    app.set_command_handler(tolvan::commands::command_handler(runtime));
    for (const char* name : {"levels", "get_meeting", "join_corvath_meet"}) {
        // Both "link" and "id" are supplied, so argument reading cannot be the cause of the
        // failure.
        auto answer = app.invoke(name, {{"link", "abc"}, {"id", "x"}});
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
        auto r = answer.get();
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().full_text(),
                  std::string("the application state is not registered for command `") + name + "`");
    }
    // No window was built, so join_corvath_meet's body never ran.
    EXPECT_TRUE(app.created_windows().empty());
}

}  // namespace
