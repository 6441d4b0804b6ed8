// The application handle: what the rest of the program may ask of the desktop
// shell. The real one runs on GTK and WebKitGTK (GtkApp); an in-memory one
// (MemoryApp) records everything for the tests of commands, pipeline and
// reminders. Every operation may be called from any thread: the real shell
// carries it onto the GTK thread itself.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/reply.h"
#include "platform/shell/shell_context.h"
#include "platform/shell/state_registry.h"
#include "util/error.h"
#include "util/json.h"

namespace tolvan::platform::shell {

class App;

// One call from a page: the command name, its named arguments (a JSON object)
// and the label of the window whose page made it.
struct Call {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    std::string window;
    // Arguments that cannot be read although present, by key, with the
    // reader's reason: the bridge found a key given twice inside them. A
    // command that reads such an argument fails with the shell's text for it;
    // one that does not use it never notices, as with any unused key.
    std::map<std::string, std::string> unreadable_args = {};
};

// The page-command handler: runs on the GTK thread; answers through `reply`,
// at once or later from any thread.
using CommandHandler = std::function<void(App& app, const Call& call, Reply reply)>;

// A window of a page outside the application (a meeting room): an absolute
// address, a title and the size of its content area in logical pixels.
struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TraySpec {
    std::string id;
    Image icon;
    bool icon_as_template = false;  // drawn in the panel's colours where the desktop supports it
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    // Called on the GTK thread with the id of the chosen item.
    std::function<void(App& app, const std::string& item_id)> on_menu_event;
};

// A window by its label. Operations on a window that has gone do nothing.
class Window {
public:
    Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    Result<void> show() const;
    Result<void> unminimize() const;
    Result<void> set_focus() const;

private:
    App* app_;
    std::string label_;
};

class App {
public:
    virtual ~App() = default;
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Shared state, one value per type (see StateRegistry::manage).
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        return registry_.manage<T>(std::move(value));
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        return registry_.get<T>();
    }

    // The window with this label, if it exists.
    std::optional<Window> get_window(const std::string& label);
    // Opens a new window on an outside page. It gets no bridge to the shell.
    // Fails when the label is taken or not valid, or the address does not parse.
    Result<Window> create_window(const WindowSpec& spec);

    // Sends `event` with `payload` to every page that listens for it, its
    // objects' members in the order they have in `payload` (see Reply::ok).
    virtual Result<void> emit(const std::string& event, const util::json::Record& payload) = 0;

    // Ends the program at once with `code`: nothing is torn down on the way out.
    virtual void exit(int code) = 0;

    // The application's data folder, "$XDG_DATA_HOME/<application identifier>"
    // (resolved only, not created). Fails when no home folder can be found.
    virtual Result<std::filesystem::path> app_data_dir() const = 0;

    // Opens `url` in the user's default browser (or mail, or phone) program.
    virtual Result<void> open_url(const std::string& url) = 0;

    // Shows a desktop notification. `body` is plain text.
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;

    // Installs the handler of the application's own page commands.
    virtual void set_command_handler(CommandHandler handler) = 0;

    // Runs `fn` on the GTK thread, after what was queued before it.
    virtual void run_on_main_thread(std::function<void()> fn) = 0;

    // Builds the tray icon with its menu; the shell keeps it for the program's life.
    virtual Result<void> build_tray(TraySpec spec) = 0;

    // The default window icon of the shell context, if it has one.
    virtual std::optional<Image> default_window_icon() const = 0;

    // Window operations by label (Window calls these).
    virtual bool has_window(const std::string& label) const = 0;
    virtual Result<void> show_window(const std::string& label) = 0;
    virtual Result<void> unminimize_window(const std::string& label) = 0;
    virtual Result<void> focus_window(const std::string& label) = 0;

protected:
    virtual Result<void> open_window(const WindowSpec& spec) = 0;

private:
    StateRegistry registry_;
};

// A label may hold ASCII letters, digits, "-", "/", ":" and "_", and is not empty.
bool is_valid_window_label(const std::string& label);

// An event name may hold ASCII letters, digits, "-", "/", ":" and "_", and is not empty.
bool is_valid_event_name(const std::string& event);

}  // namespace tolvan::platform::shell
