// The common ground of the end-to-end scenarios: a fresh home, the fake
// services, the program under WebDriver, and where screenshots are kept.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "e2e/harness.h"
#include "e2e/keyring.h"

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

// True when the program answers `cmd` with "Command <cmd> not found": the
// feature has not been built into this program yet.
inline bool command_unknown(const std::pair<std::string, nlohmann::json>& reply, const std::string& cmd) {
    return reply.first == "err" && reply.second.is_string() &&
           reply.second.get<std::string>() == "Command " + cmd + " not found";
}

}  // namespace tolvan::e2e
