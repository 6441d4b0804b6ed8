// The meeting store with a year of meetings: 1,000 stored hour-long meetings
// (720 transcript lines each), read back as list_meetings does, and the steps
// of its reply on the way to the page.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "meeting/store.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/uuid.h"

namespace {

using tolvan::meeting::LocalMeeting;

// Each line joins 14 words chosen by (i*7 + w*3) % 14; 3 and 14 share no factor, so every index 0
// to 13 appears once per line, in an order that starts at a different word for each i (i=0 starts
// at index 0, i=1 at index 7).
std::string segment_text(int i) {
    static const char* words[] = {"we", "should", "ship", "the", "beta", "before", "the", "holidays",
                                  "and", "review", "the", "numbers", "on", "monday"};
    std::string s;
    for (int w = 0; w < 14; ++w) {
        if (w) s += ' ';
        s += words[(i * 7 + w * 3) % 14];
    }
    return s + ".";
}

struct Year {
    tolvan::test::TempDir dir;
    Year() {
        for (int m = 0; m < 1000; ++m) {
            LocalMeeting meeting;
            meeting.id = tolvan::util::new_uuid_v4().value();
            meeting.title = "Weekly sync " + std::to_string(m);
            meeting.platform = "meet";
            meeting.started_at = "2026-03-01T09:00:00Z";
            meeting.ended_at = "2026-03-01T10:00:00Z";
            meeting.consent = {"2", "This call is being recorded.", meeting.started_at, "dialog", true};
            meeting.status = tolvan::meeting::MeetingStatus::Sent;
            // 720 segments start 5 s apart and each lasts 4.5 s, so the last one ends at 719*5+4.5
            // = 3599.5 s, inside the hour that started_at and ended_at give.
            for (int s = 0; s < 720; ++s)
                meeting.transcript.push_back({s % 2 ? "Others" : "You", s * 5.0, s * 5.0 + 4.5, segment_text(s)});
            meeting.transcript_engine = "whisper.cpp:base.en";
            (void)tolvan::meeting::save_meeting(dir.path(), meeting);
        }
    }
};

// A function-local static: the 1,000 meetings are written once, on the first call, and all three
// benchmarks share them; each benchmark calls this before its timed loop, so the writing is never
// timed.
Year& year() {
    static Year y;
    return y;
}

void BM_ListLocalMeetings(benchmark::State& state) {
    const auto& dir = year().dir.path();
    for (auto _ : state) benchmark::DoNotOptimize(tolvan::meeting::list_local_meetings(dir));
}
BENCHMARK(BM_ListLocalMeetings)->Unit(benchmark::kMillisecond);

void BM_ListReplyAsJsonValue(benchmark::State& state) {
    // The store is read once here, so the loop times only the conversion of each meeting into a
    // JSON value.
    auto all = tolvan::meeting::list_local_meetings(year().dir.path());
    for (auto _ : state) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& m : all) out.push_back(tolvan::meeting::meeting_to_json_value(m));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ListReplyAsJsonValue)->Unit(benchmark::kMillisecond);

void BM_ListReplyText(benchmark::State& state) {
    auto all = tolvan::meeting::list_local_meetings(year().dir.path());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& m : all) out.push_back(tolvan::meeting::meeting_to_json_value(m));
    for (auto _ : state) {
        // An indent of -1 gives compact text, and the replace handler substitutes bad UTF-8
        // instead of throwing; the MB counter records the reply's size.
        std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ListReplyText)->Unit(benchmark::kMillisecond);

}  // namespace
