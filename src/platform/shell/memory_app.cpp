/*
 * Implements App for tests by recording every operation in lists under one mutex, and it exposes
 * those lists through copying accessors. Page calls go through a CallRouter set up in the
 * constructor. invoke, invoke_record and post turn a call into a future fulfilled by the router's
 * reply. Each set fail_* text makes its operation return that error and record nothing, until the
 * text is set back to nullopt. Handlers run with the mutex released, so they may call back into
 * the app.
 */
#include "platform/shell/memory_app.h"

#include <algorithm>
#include <utility>

#include "platform/shell/bridge_script.h"
#include "platform/shell/plugins.h"

namespace tolvan::platform::shell {

MemoryApp::MemoryApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    // The "event" namespace is added before the other plugins, each with its own commands.
    Plugin events{"event", {}};
    events.commands["listen"] = [this](App&, const Call& call, Reply reply) {
        auto event = string_arg("listen", call, "event");
        if (!event) return reply.err(event.error().full_text());
        // Only valid names reach the records; every failure is sent back through the reply, not
        // thrown.
        if (!is_valid_event_name(*event)) return reply.err("invalid event name `" + *event + "`");
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            // The same event name may be recorded several times for one window; ids start at 1 and
            // only grow.
            listeners_[call.window].push_back(*event);
            id = next_listener_++;
        }
        reply.ok(id);
    };
    router_.add_plugin(std::move(events));
    router_.add_plugin(opener_plugin());
    router_.add_plugin(notification_plugin());
    router_.add_plugin(updater_plugin());
    router_.add_plugin(process_plugin());
}

Result<void> MemoryApp::emit(const std::string& event, const util::json::Record& payload) {
    std::lock_guard lock(mutex_);
    if (fail_emit_) return Error(*fail_emit_);
    // The text is written from the Record, so it keeps the members' order, while the json copy may
    // not.
    events_.push_back({event, nlohmann::json(payload), util::json::write_compact(payload)});
    return ok();
}

void MemoryApp::exit(int code) {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
}

Result<std::filesystem::path> MemoryApp::app_data_dir() const {
    if (data_dir_.empty()) return Error("unknown path: no home folder could be determined");
    return data_dir_;
}

Result<void> MemoryApp::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    if (fail_open_url_) return Error(*fail_open_url_);
    urls_.push_back(url);
    return ok();
}

Result<void> MemoryApp::notify(const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex_);
    if (fail_notify_) return Error(*fail_notify_);
    notices_.push_back({title, body});
    return ok();
}

void MemoryApp::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(mutex_);
    router_.set_command_handler(std::move(handler));
}

// Runs without the lock, so `fn` may call any other method.
void MemoryApp::run_on_main_thread(std::function<void()> fn) { fn(); }

Result<void> MemoryApp::build_tray(TraySpec spec) {
    std::lock_guard lock(mutex_);
    tray_ = std::move(spec);
    return ok();
}

std::optional<Image> MemoryApp::default_window_icon() const {
    std::lock_guard lock(mutex_);
    return icon_;
}

bool MemoryApp::has_window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

Result<void> MemoryApp::show_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    ops_.push_back("show " + label);
    return ok();
}

Result<void> MemoryApp::unminimize_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    ops_.push_back("unminimize " + label);
    return ok();
}

Result<void> MemoryApp::focus_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    ops_.push_back("focus " + label);
    return ok();
}

Result<void> MemoryApp::open_window(const WindowSpec& spec) {
    std::lock_guard lock(mutex_);
    // The failure setting is checked before the duplicate test, so it wins even for a new label.
    if (fail_create_) return Error(*fail_create_);
    if (std::find(labels_.begin(), labels_.end(), spec.label) != labels_.end()) {
        return Error("a window with label `" + spec.label + "` already exists");
    }
    labels_.push_back(spec.label);
    created_.push_back(spec);
    return ok();
}

void MemoryApp::add_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    // Adding a label twice keeps one entry.
    if (std::find(labels_.begin(), labels_.end(), label) == labels_.end()) labels_.push_back(label);
}

void MemoryApp::remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
    // The window's listeners go with it.
    listeners_.erase(label);
}

void MemoryApp::set_default_window_icon(std::optional<Image> icon) {
    std::lock_guard lock(mutex_);
    icon_ = icon;
}

void MemoryApp::fail_emit(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    fail_emit_ = std::move(text);
}

void MemoryApp::fail_open_url(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    fail_open_url_ = std::move(text);
}

void MemoryApp::fail_notify(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    fail_notify_ = std::move(text);
}

void MemoryApp::fail_create_window(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    fail_create_ = std::move(text);
}

void MemoryApp::add_plugin(Plugin plugin) {
    std::lock_guard lock(mutex_);
    router_.add_plugin(std::move(plugin));
}

void MemoryApp::set_call_check(CallCheck check) {
    std::lock_guard lock(mutex_);
    router_.set_call_check(std::move(check));
}

void MemoryApp::route(const Call& call, const std::string& page_uri, Reply reply) {
    // The page's origin is computed from `page_uri`, so tests can make calls from foreign origins.
    CallContext ctx{call, call.window, call_origin(page_uri, false, "")};
    CallRouter router;
    {
        std::lock_guard lock(mutex_);
        // The router is copied under the lock and used outside it: handlers such as "listen" take
        // mutex_ themselves, and the std::mutex is not recursive.
        router = router_;
    }
    router.route(*this, ctx, std::move(reply));
}

std::future<Result<nlohmann::json>> MemoryApp::invoke(const std::string& cmd, nlohmann::json args,
                                                      const std::string& window, const std::string& page_uri) {
    auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
    auto future = promise->get_future();
    Reply reply([promise](Result<util::json::Record> r) {
        // The ordered Record is turned into plain JSON; an error passes through unchanged.
        promise->set_value(r ? Result<nlohmann::json>(nlohmann::json(*r)) : Result<nlohmann::json>(r.error()));
    });
    route(Call{cmd, std::move(args), window}, page_uri, std::move(reply));
    return future;
}

std::future<Result<util::json::Record>> MemoryApp::invoke_record(const std::string& cmd, nlohmann::json args,
                                                                 const std::string& window,
                                                                 const std::string& page_uri) {
    auto promise = std::make_shared<std::promise<Result<util::json::Record>>>();
    auto future = promise->get_future();
    Reply reply([promise](Result<util::json::Record> r) { promise->set_value(std::move(r)); });
    route(Call{cmd, std::move(args), window}, page_uri, std::move(reply));
    return future;
}

std::future<Result<util::json::Record>> MemoryApp::post(const std::string& message, const std::string& window,
                                                        const std::string& page_uri) {
    auto promise = std::make_shared<std::promise<Result<util::json::Record>>>();
    auto future = promise->get_future();
    Reply reply([promise](Result<util::json::Record> r) { promise->set_value(std::move(r)); });
    auto read = read_bridge_message(message);
    if (!read) {
        // An unreadable message is answered at once, so the returned future is already ready.
        reply.err(read.error().full_text());
        return future;
    }
    // The window comes from the caller, not from anything the message carries.
    read->call.window = window;
    route(read->call, page_uri, std::move(reply));
    return future;
}

void MemoryApp::click_tray_item(const std::string& id) {
    std::function<void(App&, const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        // The handler is copied so it runs outside the lock; without a tray, the click does
        // nothing.
        if (tray_) handler = tray_->on_menu_event;
    }
    if (handler) handler(*this, id);
}

std::vector<MemoryApp::Event> MemoryApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<WindowSpec> MemoryApp::created_windows() const {
    std::lock_guard lock(mutex_);
    return created_;
}

std::vector<std::string> MemoryApp::window_ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
}

std::vector<std::string> MemoryApp::labels() const {
    std::lock_guard lock(mutex_);
    return labels_;
}

std::vector<MemoryApp::Notice> MemoryApp::notifications() const {
    std::lock_guard lock(mutex_);
    return notices_;
}

std::vector<std::string> MemoryApp::opened_urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::vector<int> MemoryApp::exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
}

std::optional<TraySpec> MemoryApp::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

std::map<std::string, std::vector<std::string>> MemoryApp::listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_;
}

// Clears only the records: windows, listeners, tray, icon and failure settings stay.
void MemoryApp::clear_records() {
    std::lock_guard lock(mutex_);
    events_.clear();
    created_.clear();
    ops_.clear();
    notices_.clear();
    urls_.clear();
    exits_.clear();
}

}  // namespace tolvan::platform::shell
