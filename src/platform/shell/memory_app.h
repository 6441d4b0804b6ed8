// An in-memory application handle for tests: it keeps windows, events,
// notifications, opened links, exits and the tray in lists instead of showing
// anything, and carries page calls through the same router as the real shell.
// Every operation is safe from any thread; run_on_main_thread runs in place.
#pragma once

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/call_router.h"

namespace tolvan::platform::shell {

class MemoryApp final : public App {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
        std::string text;  // the payload as the page would get it, its members in the order sent
    };
    struct Notice {
        std::string title;
        std::string body;
    };

    // `data_dir` is what app_data_dir() gives (an error when empty).
    explicit MemoryApp(std::filesystem::path data_dir = {});

    // --- App
    Result<void> emit(const std::string& event, const util::json::Record& payload) override;
    void exit(int code) override;  // recorded; the process goes on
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

    // --- set-up of a test
    // Pretends a window exists (the shell builds "main" itself).
    void add_window(const std::string& label);
    // Pretends the user closed it.
    void remove_window(const std::string& label);
    void set_default_window_icon(std::optional<Image> icon);
    // Makes the next operations of that kind fail with `text` (nullopt: succeed again).
    void fail_emit(std::optional<std::string> text);
    void fail_open_url(std::optional<std::string> text);
    void fail_notify(std::optional<std::string> text);
    void fail_create_window(std::optional<std::string> text);
    void add_plugin(Plugin plugin);
    void set_call_check(CallCheck check);

    // Makes a page call as the page of `window` would, from `page_uri`, and
    // gives the answer once the handler replied.
    std::future<Result<nlohmann::json>> invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
                                               const std::string& window = "main",
                                               const std::string& page_uri = "tolvan://localhost/index.html");
    // The same, with the answer's objects in the order the page would get them.
    std::future<Result<util::json::Record>> invoke_record(const std::string& cmd,
                                                          nlohmann::json args = nlohmann::json::object(),
                                                          const std::string& window = "main",
                                                          const std::string& page_uri = "tolvan://localhost/index.html");
    // A call given as the text the bridge script posts ({"cmd", "args"}), read
    // as the real shell reads it; there is no bridge secret here to check.
    std::future<Result<util::json::Record>> post(const std::string& message, const std::string& window = "main",
                                                 const std::string& page_uri = "tolvan://localhost/index.html");

    // Chooses a tray menu item as the user would.
    void click_tray_item(const std::string& id);

    // --- what happened
    std::vector<Event> events() const;
    std::vector<WindowSpec> created_windows() const;
    // Window operations in order, as "show main", "unminimize main", "focus main".
    std::vector<std::string> window_ops() const;
    std::vector<std::string> labels() const;
    std::vector<Notice> notifications() const;
    std::vector<std::string> opened_urls() const;
    std::vector<int> exits() const;
    std::optional<TraySpec> tray() const;
    // Events the pages listen for (via "plugin:event|listen"), by window label.
    std::map<std::string, std::vector<std::string>> listeners() const;
    void clear_records();

protected:
    Result<void> open_window(const WindowSpec& spec) override;

private:
    void route(const Call& call, const std::string& page_uri, Reply reply);

private:
    mutable std::mutex mutex_;
    std::filesystem::path data_dir_;
    std::vector<std::string> labels_;
    std::vector<Event> events_;
    std::vector<WindowSpec> created_;
    std::vector<std::string> ops_;
    std::vector<Notice> notices_;
    std::vector<std::string> urls_;
    std::vector<int> exits_;
    std::optional<TraySpec> tray_;
    std::optional<Image> icon_;
    std::optional<std::string> fail_emit_, fail_open_url_, fail_notify_, fail_create_;
    std::map<std::string, std::vector<std::string>> listeners_;
    std::uint64_t next_listener_ = 1;
    CallRouter router_;
};

}  // namespace tolvan::platform::shell
