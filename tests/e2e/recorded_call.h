// The road most scenarios take to a recorded call: a user signed in earlier
// (tokens in the keyring), the program started against the fake services, a
// call started from the page's consent dialog, espeak-ng speech played into
// the system output ("sysout") and the microphone feed ("micfeed") at once,
// and the call stopped from the recording screen.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "meeting/store.h"
#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace tolvan::e2e {

class RecordedCall : public E2e {
protected:
    static constexpr const char* kCalendarPath = "/api/intelligence/calendar/upcoming";

    void SetUp() override {
        E2e::SetUp();
        access_token = store_signed_in_tokens(claims());
    }

    // Who the stored tokens say is signed in.
    static nlohmann::json claims() {
        return {{"zunoId", "zuno-e2e"}, {"email", "ada@example.test"}, {"displayName", "Ada"}, {"orgSlug", "tolvan"}};
    }

    // The calendar answers with these events, Google-shaped.
    void serve_calendar(nlohmann::json events) {
        services.calendar.get(kCalendarPath, [events](const httplib::Request&, httplib::Response& res) {
            res.set_content(nlohmann::json{{"events", events}}.dump(), "application/json");
        });
    }

    // Starts the program and skips when this build lacks what the scenario needs.
    void start_signed_in(std::map<std::string, std::string> extra = {}) {
        start_app(std::move(extra));
        ASSERT_TRUE(started);
        ASSERT_TRUE(page_ready()) << app->stderr_text();
        auto state = app->invoke("get_state");
        if (command_unknown(state, "get_state")) GTEST_SKIP() << "this build has no get_state yet";
        ASSERT_EQ(state.first, "ok") << state.second.dump();
        if (!state.second.value("signedIn", false)) {
            GTEST_SKIP() << "this build does not read the stored tokens yet (signedIn false)";
        }
        // start_recording with no consent is refused before anything starts.
        if (command_unknown(app->invoke("start_recording", nlohmann::json::object()), "start_recording")) {
            GTEST_SKIP() << "this build has no start_recording yet";
        }
    }

    // Home's "Record a call" button, the consent dialog, and the recording screen.
    void record_from_the_page(const std::string& title) {
        ASSERT_TRUE(app->wait_for("button[data-act='record']", 20s)) << app->stderr_text();
        ASSERT_TRUE(app->click("button[data-act='record']"));
        ASSERT_TRUE(app->wait_for("form[data-form='consent']", 10s)) << app->stderr_text();
        ASSERT_TRUE(app->execute("document.querySelector(\"input[name='title']\").value = arguments[0]; return true;",
                                 nlohmann::json::array({title})));
        ASSERT_TRUE(app->click("input[name='told']"));
        ASSERT_TRUE(app->click("form[data-form='consent'] button[type='submit']"));
        ASSERT_TRUE(app->wait_for("button[data-act='stop']", 20s))
            << app->text("#app").value_or("") << app->stderr_text();
    }

    // The highest levels the page's `levels` command reported while speech played.
    struct Peaks {
        double mic = 0;
        double system = 0;
    };

    // Plays the phrases (espeak-ng, `gap_seconds` of silence around each) into
    // the call's output and into the microphone at the same time, and waits
    // until both have played.
    Peaks play_speech_on_both_sides(const std::vector<std::string>& phrases, double gap_seconds = 0.5) {
        const auto speech = home.file("speech.wav");
        test::write_speech_wav(speech, phrases, gap_seconds);
        test::ChildProcess system_side({{"/usr/bin/paplay", "--device=sysout", speech.string()}, {}, {}, {}, {}});
        test::ChildProcess mic_side({{"/usr/bin/paplay", "--device=micfeed", speech.string()}, {}, {}, {}, {}});
        Peaks peaks;
        const bool played = poll(
            [&] {
                auto levels = app->invoke("levels");
                if (levels.first == "ok" && levels.second.is_object()) {
                    peaks.mic = std::max(peaks.mic, levels.second.value("mic", 0.0));
                    peaks.system = std::max(peaks.system, levels.second.value("system", 0.0));
                }
                return !system_side.running() && !mic_side.running();
            },
            60s);
        EXPECT_TRUE(played) << "paplay did not finish";
        return peaks;
    }

    // The one meeting in the data folder (the one being recorded), or "".
    std::string only_meeting_id() const {
        auto meetings = meeting::list_local_meetings(home.meetings_dir());
        EXPECT_EQ(meetings.size(), 1u);
        return meetings.size() == 1 ? meetings[0].id : std::string();
    }

    bool recording_now() {
        auto s = app->invoke("get_state");
        return !(s.first == "ok" && s.second["recording"].is_null());
    }

    // The recording screen's Stop, then nothing records any more. The screen
    // is drawn afresh with every level reading, so the button found may be
    // gone before the click lands (the click fails, and is made again), or
    // between its press and its release (no click reaches the page, and it is
    // then clicked from within the page, where no redraw comes between).
    void stop_from_the_page() {
        const std::string stop = "button[data-act='stop']";
        ASSERT_TRUE(poll([&] { return app->click(stop); }, 10s)) << app->stderr_text();
        if (!poll([&] { return !recording_now(); }, 5s)) {
            ASSERT_TRUE(app->execute("const b = document.querySelector(arguments[0]); if (b) b.click(); return !!b;",
                                     nlohmann::json::array({stop})));
        }
        ASSERT_TRUE(poll([&] { return !recording_now(); }, 30s))
            << app->text("#app").value_or("") << "\n"
            << app->stderr_text();
    }

    std::string access_token;
};

}  // namespace tolvan::e2e
