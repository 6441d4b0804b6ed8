#include "e2e/harness.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <httplib.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "lib/single_instance.h"
#include "state/build_config.h"

namespace tolvan::e2e {

using nlohmann::json;

namespace {

const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

std::string file_text(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return "";
    return test::read_file(p);
}

// The parent pid of a process, from /proc/<pid>/stat ("pid (comm) state ppid ...").
pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// The child of `parent` running `binary`, or -1.
pid_t child_running(pid_t parent, const std::filesystem::path& binary) {
    std::error_code ec;
    const auto wanted = std::filesystem::canonical(binary, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (parent_of(pid) != parent) continue;
        std::error_code ec2;
        auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec2);
        if (!ec2 && exe == wanted) return pid;
    }
    return -1;
}

bool alive(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0) return false;
    // A zombie (ended, not yet reaped by its parent) is gone for our purposes.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// True while a copy of the program holds the data folder's single-instance lock.
bool instance_lock_held(const std::filesystem::path& data_dir) {
    const int fd = ::open(lib::instance_lock_path(data_dir).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);  // lets go of the lock at once when it was taken here
    return held;
}

}  // namespace

// ---- TestHome ----

TestHome::TestHome() {
    for (auto* sub : {"home", "data", "config", "cache", "runtime"}) std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // The default browser, as a desktop would register it.
    std::filesystem::create_directories(data_home() / "applications");
    test::write_file(data_home() / "applications" / "tolvan-e2e-browser.desktop",
                     "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=Consenting Browser\n"
                     "Exec=" TOLVAN_E2E_BROWSER " %u\n"
                     "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                     "NoDisplay=true\n");
    test::write_file(config_home() / "mimeapps.list",
                     "[Default Applications]\n"
                     "x-scheme-handler/http=tolvan-e2e-browser.desktop\n"
                     "x-scheme-handler/https=tolvan-e2e-browser.desktop\n"
                     "[Added Associations]\n"
                     "x-scheme-handler/http=tolvan-e2e-browser.desktop;\n"
                     "x-scheme-handler/https=tolvan-e2e-browser.desktop;\n");
}

std::filesystem::path TestHome::data_dir() const {
    return data_home() / state::BuildConfig::from_build().app_identifier;
}

std::vector<std::string> TestHome::browser_visits() const {
    std::vector<std::string> out;
    std::istringstream in(file_text(dir_ / "browser-visits.txt"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

std::map<std::string, std::string> TestHome::env() const {
    std::map<std::string, std::string> env = {
        {"HOME", home().string()},
        {"XDG_DATA_HOME", data_home().string()},
        {"XDG_CONFIG_HOME", config_home().string()},
        {"XDG_CACHE_HOME", cache_home().string()},
        {"MESA_SHADER_CACHE_DISABLE", "true"},
        {"NO_AT_BRIDGE", "1"},
        {"OMP_WAIT_POLICY", "PASSIVE"},
        {"TOLVAN_E2E_BROWSER_LOG", (dir_ / "browser-visits.txt").string()},
    };
    if (const char* session = std::getenv("TOLVAN_TEST_ENV_DIR")) {
        env["GST_REGISTRY"] = (std::filesystem::path(session) / "gst-registry.bin").string();
    }
    return env;
}

// ---- Services ----

Services::Services() = default;

Services::Services(const test::TestCertificate& tls)
    : identity(tls), calendar(tls), meetings(tls), models(tls), ca_file(tls.cert_file) {}

std::map<std::string, std::string> Services::env() const {
    std::map<std::string, std::string> env = {
        {"TOLVAN_TEST_IDENTITY_BASE_URL", identity.base_url()},
        {"TOLVAN_TEST_CALENDAR_BASE_URL", calendar.base_url()},
        {"TOLVAN_TEST_MEETINGS_BASE_URL", meetings.base_url()},
        {"TOLVAN_TEST_MEETINGS_SECOND_HOST", "localhost"},
        {"TOLVAN_TEST_MODEL_BASE_URL", models.base_url() + "/"},
        // Nothing may reach the updater's real endpoint from a test.
        {"TOLVAN_TEST_UPDATER_ENDPOINT", meetings.base_url() + "/no-updates/latest.json"},
    };
    if (ca_file) {
        env["TOLVAN_TEST_EXTRA_CA_FILE"] = ca_file->string();
        env["TOLVAN_E2E_BROWSER_CA"] = ca_file->string();
    }
    return env;
}

std::vector<test::RecordedRequest> Services::all_requests() const {
    std::vector<test::RecordedRequest> out;
    for (const auto* s : {&identity, &calendar, &meetings, &models}) {
        auto r = s->requests();
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// ---- images ----

std::optional<ImageSummary> summarize_png(const std::string& png_bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return std::nullopt;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png_bytes.data()),
                                                 png_bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = (written && closed) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf == nullptr) {
        g_object_unref(loader);
        return std::nullopt;
    }
    ImageSummary s;
    s.width = gdk_pixbuf_get_width(pixbuf);
    s.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::unordered_map<std::uint32_t, std::size_t> counts;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const guchar* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
            ++counts[(std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]];
        }
    }
    std::size_t top = 0;
    for (const auto& [rgb, n] : counts) top = std::max(top, n);
    s.colours = counts.size();
    const std::size_t total = static_cast<std::size_t>(s.width) * s.height;
    s.dominant_share = total == 0 ? 1.0 : double(top) / double(total);
    g_object_unref(loader);
    return s;
}

// ---- App ----

App::App(const TestHome& home, Options options) : home_(home), options_(std::move(options)) {}

App::~App() { stop(); }

bool App::start() {
    // WebKitWebDriver may reach the program before its main window exists, and
    // the program then has no web view to hand to the session ("failed to
    // create a new browsing context"): start afresh, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start_once()) return true;
        // ... or, on a loaded machine, leave the session's creation unanswered.
        const bool retry = last_reply_.find("session not created") != std::string::npos ||
                           last_reply_ == "no reply from WebDriver";
        if (!retry) return false;
        stop();
        // A copy of the program that is still on its way out would take the
        // next start for a second copy and hand over to itself.
        poll([&] { return !instance_lock_held(home_.data_dir()); }, 10s);
    }
    return false;
}

bool App::start_once() {
    error_.clear();
    port_ = free_port();
    auto env = home_.env();
    for (const auto& [k, v] : options_.env) env[k] = v;
    env["TOLVAN_TEST_ALLOW_AUTOMATION"] = "1";
    driver_ = std::make_unique<test::ChildProcess>(test::ChildProcess::Options{
        {"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)},
        env,
        {},
        home_.file(options_.tag + "-driver.out"),
        home_.file(options_.tag + "-driver.err")});
    httplib::Client probe("127.0.0.1", port_);
    if (!poll([&] { return static_cast<bool>(probe.Get("/status")); }, 10s)) {
        error_ = "WebKitWebDriver did not answer: " + file_text(home_.file(options_.tag + "-driver.err"));
        return false;
    }
    // The program's own output goes to files of the home, through a shell that
    // replaces itself with the program (so the driver's child is the program).
    const std::string out = home_.file(options_.tag + ".out").string();
    const std::string err = home_.file(options_.tag + ".err").string();
    test::write_file(home_.file(options_.tag + "-launch.sh"),
                     "#!/bin/sh\nexec \"" TOLVAN_MEET_BINARY "\" \"$@\" >>'" + out + "' 2>>'" + err + "'\n");
    std::filesystem::permissions(home_.file(options_.tag + "-launch.sh"), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions",
                      {{"binary", home_.file(options_.tag + "-launch.sh").string()}, {"args", {"--automation"}}}}}}}}};
    auto created = request("POST", "/session", &caps);
    if (!created || !created->contains("sessionId")) {
        error_ = "no WebDriver session: " + last_reply_ + "\n" + file_text(home_.file(options_.tag + "-driver.err")) +
                 "\n" + stderr_text();
        return false;
    }
    session_ = (*created)["sessionId"].get<std::string>();
    poll([&] { return (app_pid_ = child_running(driver_->pid(), TOLVAN_MEET_BINARY)) > 0; }, 5s);
    if (app_pid_ <= 0) {
        error_ = "the program's process was not found";
        return false;
    }
    return true;
}

bool App::running() const { return alive(app_pid_); }

std::string App::stderr_text() const { return file_text(home_.file(options_.tag + ".err")); }

std::optional<json> App::request(const std::string& method, const std::string& path, const json* body) {
    httplib::Client http("127.0.0.1", port_);
    // A new session is answered within seconds or not at all.
    http.set_read_timeout(path == "/session" ? 30 : 60, 0);
    httplib::Result r = method == "GET"      ? http.Get(path)
                        : method == "DELETE" ? http.Delete(path)
                                             : http.Post(path, body ? body->dump() : "{}", "application/json");
    if (!r) {
        last_reply_ = "no reply from WebDriver";
        return std::nullopt;
    }
    last_reply_ = r->body;
    if (r->status != 200) return std::nullopt;
    try {
        return json::parse(r->body).value("value", json());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<json> App::execute(const std::string& script, json args) {
    json body = {{"script", script}, {"args", std::move(args)}};
    return request("POST", "/session/" + session_ + "/execute/sync", &body);
}

std::optional<json> App::execute_async(const std::string& script, json args) {
    json body = {{"script", script}, {"args", std::move(args)}};
    return request("POST", "/session/" + session_ + "/execute/async", &body);
}

std::pair<std::string, json> App::invoke(const std::string& cmd, json args) {
    auto r = execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOLVAN__.invoke(arguments[0], arguments[1]).then(v => done(['ok', v === undefined ? null : v]),"
        " e => done(['err', String(e)]));",
        json::array({cmd, std::move(args)}));
    if (!r || !r->is_array() || r->size() != 2) return {"err", "webdriver: " + last_reply_};
    return {(*r)[0].get<std::string>(), (*r)[1]};
}

std::optional<std::string> App::find(const std::string& css) {
    json body = {{"using", "css selector"}, {"value", css}};
    auto r = request("POST", "/session/" + session_ + "/element", &body);
    if (!r || !r->contains(kElementKey)) return std::nullopt;
    return (*r)[kElementKey].get<std::string>();
}

std::vector<std::string> App::find_all(const std::string& css) {
    json body = {{"using", "css selector"}, {"value", css}};
    auto r = request("POST", "/session/" + session_ + "/elements", &body);
    std::vector<std::string> out;
    if (!r || !r->is_array()) return out;
    for (const auto& e : *r) out.push_back(e[kElementKey].get<std::string>());
    return out;
}

bool App::click(const std::string& css) {
    auto id = find(css);
    if (!id) return false;
    json body = json::object();
    return request("POST", "/session/" + session_ + "/element/" + *id + "/click", &body).has_value();
}

std::optional<std::string> App::text(const std::string& css) {
    auto id = find(css);
    if (!id) return std::nullopt;
    auto r = request("GET", "/session/" + session_ + "/element/" + *id + "/text", nullptr);
    if (!r || !r->is_string()) return std::nullopt;
    return r->get<std::string>();
}

bool App::wait_for(const std::string& css, std::chrono::milliseconds bound, const std::string& contains) {
    return poll(
        [&] {
            auto t = text(css);
            return t && (contains.empty() || t->find(contains) != std::string::npos);
        },
        bound);
}

std::optional<std::string> App::title() {
    auto r = request("GET", "/session/" + session_ + "/title", nullptr);
    if (!r || !r->is_string()) return std::nullopt;
    return r->get<std::string>();
}

std::optional<std::string> App::screenshot() {
    // The main window is painted without WebKit's compositing, and there
    // WebDriver's screenshot waits for the page's next painting: a screen
    // that does not change would never answer (the request times out). So a
    // painting is asked for just after the request has gone: the page's
    // opacity goes to 0.999 for two frames, a change no check can see.
    execute(
        "setTimeout(() => { const s = document.documentElement.style; s.opacity = '0.999';"
        " requestAnimationFrame(() => requestAnimationFrame(() => { s.opacity = ''; })); }, 50);"
        "return true;");
    auto r = request("GET", "/session/" + session_ + "/screenshot", nullptr);
    if (!r || !r->is_string()) return std::nullopt;
    gsize len = 0;
    guchar* bytes = g_base64_decode(r->get<std::string>().c_str(), &len);
    std::string png(reinterpret_cast<char*>(bytes), len);
    g_free(bytes);
    return png;
}

std::optional<ImageSummary> App::screenshot_to(const std::filesystem::path& file, std::chrono::milliseconds bound) {
    std::optional<ImageSummary> last;
    poll(
        [&] {
            auto png = screenshot();
            if (!png) return false;
            test::write_file(file, *png);
            last = summarize_png(*png);
            return last && last->has_content();
        },
        bound);
    return last;
}

void App::kill(int signal) {
    if (alive(app_pid_)) ::kill(app_pid_, signal);
}

bool App::wait_gone(std::chrono::milliseconds bound) const {
    return poll([&] { return !alive(app_pid_); }, bound);
}

void App::stop() {
    if (driver_ && !session_.empty() && driver_->running()) {
        // Closing the session closes the window; the program ends with its last window.
        httplib::Client http("127.0.0.1", port_);
        http.set_read_timeout(10, 0);
        (void)http.Delete("/session/" + session_);
    }
    session_.clear();
    // A start whose session was never created left the program's pid unknown;
    // it is the driver's child until the driver ends. Left running, it would
    // hold the data folder's single-instance lock and turn every later start
    // in this home into a second copy that ends at once.
    if (app_pid_ <= 0 && driver_) app_pid_ = child_running(driver_->pid(), TOLVAN_MEET_BINARY);
    if (driver_) {
        driver_->kill(SIGTERM);
        (void)driver_->wait(5s);
        driver_.reset();  // SIGKILL when it did not end
    }
    if (alive(app_pid_)) {
        ::kill(app_pid_, SIGTERM);
        if (!wait_gone(5s)) ::kill(app_pid_, SIGKILL);
        wait_gone(5s);
    }
    app_pid_ = -1;
}

// ---- NotificationWatch ----

NotificationWatch::NotificationWatch(const TestHome& home) : out_(home.file("notifications.txt")) {
    monitor_ = std::make_unique<test::ChildProcess>(test::ChildProcess::Options{
        {"/usr/bin/dbus-monitor", "--session", "interface='org.freedesktop.Notifications',member='Notify'"},
        {},
        {},
        out_,
        {}});
    // The monitor has attached once it has printed its own NameAcquired signal.
    poll([&] { return !file_text(out_).empty(); }, 5s);
}

NotificationWatch::~NotificationWatch() = default;  // the child is killed by pid

std::string NotificationWatch::text() const { return file_text(out_); }

int NotificationWatch::count(const std::string& summary) const {
    // dbus-monitor prints each Notify call as a "method call" block whose
    // string arguments follow, one per line: app name, icon, summary, body.
    const std::string all = text();
    int n = 0;
    std::size_t at = 0;
    while ((at = all.find("member=Notify", at)) != std::string::npos) {
        const std::size_t end = all.find("method call", at + 1);
        const std::string block = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (block.find(summary) != std::string::npos) ++n;
        at += 1;
    }
    return n;
}

bool NotificationWatch::wait_for(const std::string& summary, std::chrono::milliseconds bound) const {
    return poll([&] { return count(summary) > 0; }, bound);
}

}  // namespace tolvan::e2e
