// JSON from outside at the nesting limit and one level past it, through every
// kind of reader the page's commands stand on: a service's failed reply, a
// service's good reply, a page argument, a meeting record and a network-log
// line. Past the limit each is unreadable JSON, handled as that place handles
// it; at the limit the value arrives whole, written out by the iterative writer.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/services/calendar.h"
#include "meeting/store.h"
#include "state_replies_fixture.h"

namespace tolvan::test {
namespace {

using nlohmann::json;
using util::json::kMaxDepth;

// `depth` arrays one inside the other around a 1.
std::string nested(std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

class OutsideJson : public StateReplies {
protected:
    void adjust_config(state::BuildConfig& c) override {
        StateReplies::adjust_config(c);
        c.calendar_base_url = service_.base_url();
    }

    std::string ok_text(const std::string& value) { return "{\"ok\":" + value + "}"; }
    std::string err_text(const std::string& text) { return platform::shell::reply_text(false, util::json::Record(text)); }

    FakeCalendarService calendar_{service_};
};

TEST_F(OutsideJson, EachReaderTakesTheLimitAndRefusesOneLevelMore) {
    sign_in();
    auto m = make_meeting("2026-03-01T09:00:00+00:00", meeting::MeetingStatus::Sent);
    m.remote_id = "r-1";
    m = stored(m);

    struct Row {
        const char* reader;
        // Puts the outside text in place with `depth` levels in all, and gives
        // what the page then gets.
        std::function<std::string(std::size_t depth)> run;
        std::function<std::string(std::size_t depth)> expected;
    };
    const std::vector<Row> rows = {
        {"a service's failed reply: its error member, or null",
         [&](std::size_t depth) {
             service_.fail_next(kCalendarPath, 500, "{\"error\":" + nested(depth - 1) + "}");
             return answer_text("upcoming_events");
         },
         [&](std::size_t depth) {
             return err_text("500: " + (depth <= kMaxDepth ? nested(depth - 1) : std::string("null")));
         }},
        {"a service's good reply: the notes, or a reply that is no JSON",
         [&](std::size_t depth) {
             notes_.set_reply("r-1", {200, "{\"data\":{\"status\":\"ready\",\"summary\":" + nested(depth - 2) + "}}"});
             return answer_text("get_meeting", {{"id", m.id}});
         },
         [&](std::size_t depth) {
             const std::string notes = depth <= kMaxDepth
                                           ? "{\"actionItems\":[],\"status\":\"ready\",\"summary\":" +
                                                 nested(depth - 2) + "}"
                                           : "{\"actionItems\":[],\"status\":null,\"summary\":null}";
             // get_meeting writes the meeting as a free value, in byte order.
             return ok_text("{\"meeting\":" + util::json::write_compact(meeting::meeting_to_json_value(m)) +
                            ",\"notes\":" + notes + "}");
         }},
        {"a page argument: read, or refused as an argument that cannot be read",
         [&](std::size_t depth) {
             // The message and its arguments hold two levels, the settings a third.
             auto answer = app_.post(R"({"cmd":"save_settings","args":{"settings":{"x":)" + nested(depth - 3) +
                                     R"(,"mode":"standard"}}})");
             return text_of("save_settings", std::move(answer));
         },
         [&](std::size_t depth) {
             return depth <= kMaxDepth ? ok_text("null")
                                       : err_text("invalid args `settings` for command `save_settings`: "
                                                  "nested deeper than 512 levels");
         }},
        {"a meeting record: listed, or skipped",
         [&](std::size_t depth) {
             // Another member beside the fifteen, which the reader passes over.
             std::string file = meeting::write_meeting_file(m);
             file.insert(file.rfind('}'), ",\"x\":" + nested(depth - 1));
             std::ofstream(state_->meetings_dir / m.id / "meeting.json", std::ios::binary | std::ios::trunc) << file;
             return answer_text("list_meetings");
         },
         [&](std::size_t depth) {
             return ok_text(depth <= kMaxDepth ? "[" + meeting::write_meeting_compact(m) + "]" : "[]");
         }},
        {"a network-log line: returned unchanged, or skipped",
         [&](std::size_t depth) {
             std::ofstream(state_->net_log.path, std::ios::binary | std::ios::trunc)
                 << "{\"deep\":" << nested(depth - 1) << "}\n{\"next\":1}\n";
             return answer_text("network_log");
         },
         [&](std::size_t depth) {
             return ok_text(depth <= kMaxDepth ? "[{\"deep\":" + nested(depth - 1) + "},{\"next\":1}]"
                                               : "[{\"next\":1}]");
         }},
    };
    for (const auto& row : rows) {
        for (std::size_t depth : {kMaxDepth, kMaxDepth + 1}) {
            const std::string got = row.run(depth);
            const std::string want = row.expected(depth);
            EXPECT_EQ(got.size(), want.size()) << row.reader << ", depth " << depth << ": " << got.substr(0, 200);
            EXPECT_TRUE(got == want) << row.reader << ", depth " << depth << ": " << got.substr(0, 200);
        }
    }
    // The settings at the limit were read (the member "x" is no setting).
    EXPECT_EQ(state::settings_snapshot(*state_).mode, state::Mode::Standard);
}

}  // namespace
}  // namespace tolvan::test
