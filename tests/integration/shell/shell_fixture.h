// What the in-process shell tests share: a private data and config folder per
// test process, a fixture page, a small web server for outside pages, and a
// shell built like the program's with that page.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "config/shell_context.h"
#include "platform/shell/gtk_app.h"
#include "support/page_table.h"
#include "support/temp_dir.h"

namespace tolvan::test {

inline const char* kFixtureHtml =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Fixture</title>"
    "<script type=\"module\" crossorigin src=\"/assets/index-fixture.js\"></script>"
    "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-fixture.css\">"
    "<script>window.inlineRan = true;</script>"
    "</head><body><div id=\"app\"></div></body></html>";
inline const char* kFixtureJs =
    "document.body.dataset.moduleRan = '1';\n"
    "document.getElementById('app').innerHTML = '<div id=\"meter\" style=\"width: 123px; height: 40px\"></div>';\n";
inline const char* kFixtureCss = "#app { color: rgb(1, 2, 3); } #meter { background: rgb(200, 30, 30); }\n";

// A web server on 127.0.0.1 for pages from outside the application.
class OutsideServer {
public:
    OutsideServer() {
        server_.Get("/.*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><html><head><title>Outside</title></head><body>outside</body></html>",
                            "text/html");
        });
        // One request per connection: stopping the server never waits for an idle browser connection.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~OutsideServer() {
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path = "/") const { return origin() + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Points the XDG folders of this process at a private temporary folder, so
// parallel test processes do not share WebKit's storage. Must run before
// anything asks GLib for these folders.
class PrivateXdg {
public:
    PrivateXdg() {
        for (const char* sub : {"data", "config", "cache"}) std::filesystem::create_directories(dir_ / sub);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        // One GStreamer plugin registry for the whole test session instead of a scan per process.
        if (const char* session = std::getenv("TOLVAN_TEST_ENV_DIR")) {
            ::setenv("GST_REGISTRY", (std::filesystem::path(session) / "gst-registry.bin").c_str(), 0);
        }
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

inline platform::shell::ShellContext fixture_context(const std::string& main_url = "index.html") {
    auto ctx = config::build_shell_context(make_page_table(
        {{"/index.html", kFixtureHtml}, {"/assets/index-fixture.js", kFixtureJs}, {"/assets/index-fixture.css", kFixtureCss}}));
    ctx.config.windows[0].url = main_url;
    return ctx;
}

}  // namespace tolvan::test
