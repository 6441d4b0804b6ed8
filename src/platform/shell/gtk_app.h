// The desktop shell on GTK 3 and WebKitGTK: windows with web views, the
// embedded page served under its own secure scheme with its content-security
// policy, the bridge between the page of "main" and the native side, the
// tray, notifications and the link opener. GTK and WebKit are only touched
// on the GTK thread; every App operation carries itself there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify/notifier.h"
#include "platform/shell/app.h"
#include "platform/shell/call_router.h"
#include "platform/shell/shell_context.h"

namespace tolvan::platform::shell {

class GtkApp final : public App {
public:
    struct Options {
        ShellContext context;
        // Added after the shell's own "event" namespace, in this order.
        std::vector<Plugin> plugins;
        CommandHandler command_handler;  // none: every own command is "not found"
        CallCheck call_check;            // none: the check of the context's command authority
        // Runs once on the GTK thread when the loop is ready, after the windows
        // of the configuration were built.
        std::function<Result<void>(App&)> setup;
        // Room windows may use camera and microphone on this origin only.
        std::string media_origin;
        // A development build loads "main" from the development server and
        // counts that origin as the application's own.
        bool development_build = false;
        // Lets WebKitWebDriver drive the window "main" (test builds only).
        bool automation = false;
        // Defaults to libnotify.
        std::shared_ptr<notify::Notifier> notifier;
    };

    // Opens the display. Fails when there is none.
    static Result<std::unique_ptr<GtkApp>> create(Options options);
    ~GtkApp() override;

    // Runs the event loop: when it is ready, builds the windows and runs
    // set-up; a set-up failure ends the program with "Failed to setup app: ...".
    // Does not return: the program ends through exit().
    [[noreturn]] void run();

    // --- App
    Result<void> emit(const std::string& event, const util::json::Record& payload) override;
    [[noreturn]] void exit(int code) override;
    Result<std::filesystem::path> app_data_dir() const override;
    Result<void> open_url(const std::string& url) override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    void set_command_handler(CommandHandler handler) override;
    void run_on_main_thread(std::function<void()> fn) override;
    Result<void> build_tray(TraySpec spec) override;
    std::optional<Image> default_window_icon() const override;
    bool has_window(const std::string& label) const override;
    Result<void> show_window(const std::string& label) override;
    Result<void> unminimize_window(const std::string& label) override;
    Result<void> focus_window(const std::string& label) override;

    // --- for tests that drive the shell in their own process (GTK thread)
    // Builds the configured windows and runs set-up, without the loop.
    Result<void> start();
    // Runs the loop until `done` holds or `timeout` passes; gives `done()`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs `body` as the body of an async JavaScript function in the window's
    // page and gives its result as JSON (undefined as null), or the error.
    Result<nlohmann::json> evaluate(const std::string& label, const std::string& body,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What the window's web view shows now, drawn by WebKit: 0xRRGGBB per pixel.
    struct Snapshot {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
    };
    Result<Snapshot> snapshot(const std::string& label, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the window's page has finished loading.
    bool wait_loaded(const std::string& label, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    struct WindowState {
        std::string title;
        int width = 0;   // current content size
        int height = 0;
        int min_width = 0;
        int min_height = 0;
        bool resizable = false;
        bool decorated = false;
        bool deletable = false;
        bool visible = false;
        bool maximized = false;
        bool accept_focus = false;
        bool skip_taskbar = false;
        bool has_icon = false;
        bool has_bridge = false;
        bool javascript_enabled = false;
        bool developer_extras = false;
        bool accelerated_compositing = false;  // WebKit's policy is not "never"
        std::string uri;  // the committed address of its page
        std::string bridge_secret;  // the secret of the bridge script for its page now (none without a bridge)
    };
    std::optional<WindowState> window_state(const std::string& label);
    // Asks GTK to resize the window (to see the size limits act).
    void resize_window(const std::string& label, int width, int height);

protected:
    Result<void> open_window(const WindowSpec& spec) override;

public:
    struct Impl;  // GTK-side state, opaque here

private:
    GtkApp() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tolvan::platform::shell
