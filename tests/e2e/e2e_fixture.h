// The common ground of the end-to-end scenarios: a fresh home, the fake
// services, the program under WebDriver, and where screenshots are kept.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/keyring.h"
#include "state/settings.h"
#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace tolvan::e2e {

class E2e : public ::testing::Test {
protected:
    void SetUp() override { clear_stored_tokens(); }
    void TearDown() override {
        if (app) app->stop();
        clear_stored_tokens();
    }

    // Starts the program in the home, pointed at the services; fails the test
    // (with the driver's and the program's output) when it cannot start.
    App& start_app(std::map<std::string, std::string> extra = {}, const std::string& tag = "app") {
        if (app) app->stop();
        auto env = services.env();
        for (auto& [k, v] : extra) env[k] = v;
        app = std::make_unique<App>(home, App::Options{env, tag});
        started = app->start();
        EXPECT_TRUE(started) << app->error();
        return *app;
    }

    // Waits until the page's bridge is there and its script has run.
    bool page_ready() {
        return poll(
            [&] {
                auto r = app->execute("return !!(window.__TOLVAN__ && document.getElementById('app'));");
                return r && r->is_boolean() && r->get<bool>();
            },
            20s);
    }

    // Screenshots are kept beside the test program, where a developer can look at them.
    std::filesystem::path screenshot_file(const std::string& name) const {
        auto dir = std::filesystem::current_path() / "e2e-screenshots";
        std::filesystem::create_directories(dir);
        return dir / (name + ".png");
    }

    TestHome home;
    Services services;
    std::unique_ptr<App> app;
    bool started = false;
};

// True when the program answers `cmd` with "Command <cmd> not found".
inline bool command_unknown(const std::pair<std::string, nlohmann::json>& reply, const std::string& cmd) {
    return reply.first == "err" && reply.second.is_string() &&
           reply.second.get<std::string>() == "Command " + cmd + " not found";
}

// A user who signed in on an earlier day (tokens in the keyring) and records
// calls from the page: the road every scenario about a recording takes.
class SignedInE2e : public E2e {
protected:
    // Stores the user's tokens and the settings the program will start with.
    void sign_in(const state::Settings& settings,
                 const nlohmann::json& claims = {{"zunoId", "zuno-e2e"},
                                                 {"email", "ada@example.test"},
                                                 {"displayName", "Ada"},
                                                 {"orgSlug", "tolvan"}}) {
        access_token = store_signed_in_tokens(claims);
        ASSERT_TRUE(state::save_settings_file(home.data_dir(), settings));
    }

    // Starts the program as the signed-in user. A program that cannot read
    // the stored sign-in, or lacks a command the scenario needs, fails here.
    void start_signed_in(std::map<std::string, std::string> extra = {}, const std::string& tag = "app") {
        start_app(std::move(extra), tag);
        ASSERT_TRUE(started);
        ASSERT_TRUE(page_ready()) << app->stderr_text();
        auto state = app->invoke("get_state");
        ASSERT_EQ(state.first, "ok") << state.second.dump();
        ASSERT_TRUE(state.second.value("signedIn", false))
            << "the stored sign-in was not read at start: " << state.second.dump() << "\n"
            << app->stderr_text();
        // start_recording with no consent is refused before anything starts.
        auto refused = app->invoke("start_recording", nlohmann::json::object());
        ASSERT_FALSE(command_unknown(refused, "start_recording")) << refused.second.dump();
    }

    // Home's "Record a call" button, the consent dialog, and the recording screen.
    void record_from_the_page(const std::string& title) {
        ASSERT_TRUE(app->wait_for("button[data-act='record']", 20s)) << app->stderr_text();
        ASSERT_TRUE(click_when_there("button[data-act='record']"));
        ASSERT_TRUE(app->wait_for("form[data-form='consent']", 10s)) << app->stderr_text();
        ASSERT_TRUE(app->execute("document.querySelector(\"input[name='title']\").value = arguments[0]; return true;",
                                 nlohmann::json::array({title})));
        ASSERT_TRUE(app->click("input[name='told']"));
        ASSERT_TRUE(app->click("form[data-form='consent'] button[type='submit']"));
        ASSERT_TRUE(app->wait_for("button[data-act='stop']", 20s))
            << app->text("#app").value_or("") << app->stderr_text();
    }

    // The phrases spoken (espeak-ng) into the call's output and into the
    // microphone at the same time; returns once both have played.
    void speak_into_both_sides(const std::vector<std::string>& phrases) {
        const auto speech = home.file("speech.wav");
        test::write_speech_wav(speech, phrases, 0.5);
        test::ChildProcess system_side({{"/usr/bin/paplay", "--device=sysout", speech.string()}, {}, {}, {}, {}});
        test::ChildProcess mic_side({{"/usr/bin/paplay", "--device=micfeed", speech.string()}, {}, {}, {}, {}});
        EXPECT_TRUE(system_side.wait(30s).has_value()) << "paplay into sysout did not end";
        EXPECT_TRUE(mic_side.wait(30s).has_value()) << "paplay into micfeed did not end";
    }

    // Clicks the element, again while the click fails (a screen that redraws
    // itself can replace the element between its lookup and the click).
    bool click_when_there(const std::string& css, std::chrono::milliseconds bound = 10s) {
        return poll([&] { return app->click(css); }, bound);
    }

    bool recording_now() {
        auto s = app->invoke("get_state");
        return !(s.first == "ok" && s.second["recording"].is_null());
    }

    // The recording screen's Stop button; returns once the program no longer records.
    void stop_from_the_page() {
        const std::string stop = "button[data-act='stop']";
        ASSERT_TRUE(click_when_there(stop)) << app->text("#app").value_or("");
        // The recording screen is drawn anew twice a second: when that happens
        // between the press and the release of a click, the button pressed is
        // gone and no click reaches the page. Then the button is clicked from
        // within the page, where no redraw can come between.
        if (!poll([&] { return !recording_now(); }, 5s)) {
            ASSERT_TRUE(app->execute("const b = document.querySelector(arguments[0]); if (b) b.click(); return !!b;",
                                     nlohmann::json::array({stop})));
        }
        ASSERT_TRUE(poll([&] { return !recording_now(); }, 30s))
            << app->text("#app").value_or("") << "\n" << app->stderr_text();
    }

    std::string access_token;
};

}  // namespace tolvan::e2e
