/*
 * Runs the application on GTK and WebKitGTK. GtkApp owns a shared Impl; WebKit callbacks reach it
 * through a WindowEntry pointer or a heap-held weak_ptr, and work from other threads is posted to
 * the GTK thread through MainThread. Only the configured window "main" gets the bridge:
 * handle_message reads each of its messages, settles the origin from the secret and committed
 * address, and hands the call to the current CallRouter, whose answer is posted back on the GTK
 * thread. serve answers own-origin page requests from compiled assets, and open_window makes room
 * windows in a separate web context.
 */
#include "platform/shell/gtk_app.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/notify/libnotify_notifier.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/gtk_tray.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/paths.h"
#include "platform/shell/policy.h"

namespace tolvan::platform::shell {

namespace {

// Frees the error, so the caller must not touch it afterwards; a null error, or one without a
// message, yields the fallback.
std::string take_gerror(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
}

// Rounds half up for non-negative sizes, so 799.5 logical gives 800.
int to_px(double logical) { return static_cast<int>(logical + 0.5); }

// _exit skips destructors and atexit handlers and does not flush stdio, hence the flush first; the
// exit code is 101.
[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    ::_exit(101);
}

}  // namespace

// One window with its web view. Lives on the GTK thread only.
struct WindowEntry {
    // Lets the signal callbacks, which receive only this entry, reach the shell.
    GtkApp::Impl* impl = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Set only for the non-room window "main". It decides whether the bridge script, the message
    // handler and emitted events apply.
    bool bridge = false;
    std::string secret;  // the bridge script's secret for the page loading or shown now
    // Set for windows made by open_window. These get room_context, media and WebRTC, and no
    // navigation check.
    bool room = false;
    std::string home_url;       // the address it was opened with
    std::string committed_uri;  // the address of the page it shows now
    // Cleared at each commit and set when that load finishes; wait_loaded polls it.
    bool loaded = false;
    std::set<std::string> events;  // the events its page listens for
    // Set only when the pixbuf was made. window_state reads it back together with the window's own
    // icon.
    bool has_icon = false;
    // The minimum content size in pixels as build_window applied it, kept for window_state.
    int min_width = 0;
    int min_height = 0;
};

struct GtkApp::Impl {
    GtkApp* app = nullptr;
    ShellContext context;
    std::function<Result<void>(App&)> setup;
    std::string media_origin;
    bool development_build = false;
    bool automation = false;
    std::shared_ptr<notify::Notifier> notifier;
    std::string policy;  // the configured content-security policy

    MainThread main;
    WebKitWebContext* page_context = nullptr;
    WebKitWebContext* room_context = nullptr;
    std::map<std::string, std::unique_ptr<WindowEntry>> windows;  // GTK thread only
    std::unique_ptr<GtkTray> tray;
    // Ids handed out by the "listen" command, counting up from 1, and only touched on the GTK
    // thread.
    std::uint64_t next_listener = 1;
    // Makes start run once, and keeps forget_window from ending the program for windows closed
    // before start.
    bool started = false;
    // Set by the destructor so that closing every window there does not end the program.
    bool shutting_down = false;

    mutable std::mutex labels_mutex;
    std::set<std::string> labels;  // mirror of `windows` for other threads

    mutable std::mutex router_mutex;
    // Never changed after it is published: change_router swaps in a changed copy, so a call being
    // routed keeps the router it began with.
    std::shared_ptr<const CallRouter> router;

    std::shared_ptr<const CallRouter> current_router() const {
        std::lock_guard lock(router_mutex);
        return router;
    }
    template <typename F>
    void change_router(F&& change) {
        std::lock_guard lock(router_mutex);
        // Copy first, change the copy, then publish. The lock serialises concurrent changes, so
        // none is lost.
        auto next = std::make_shared<CallRouter>(*router);
        change(*next);
        router = std::move(next);
    }

    // Gives the bridge window a new secret, in a new copy of the script, for
    // the document about to load: a document never sees another's secret.
    void renew_bridge_script(WindowEntry* entry);

    WindowEntry* find(const std::string& label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    Result<WindowEntry*> build_window(const std::string& label, const std::string& url, const std::string& title,
                                      const WindowConfig* config, double width, double height, bool room);
    void forget_window(WindowEntry* entry);
    void handle_message(WindowEntry* entry, JSCValue* value, WebKitScriptMessageReply* reply);
    void serve(WebKitURISchemeRequest* request);
};

namespace {

// ---- the embedded page under tolvan://localhost/

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // data is a heap weak_ptr owned by the scheme registration and freed by delete_weak_impl, so
    // serving never keeps the Impl alive. Once the Impl is gone, the request fails instead of
    // reaching it.
    auto impl = static_cast<std::weak_ptr<GtkApp::Impl>*>(data)->lock();
    if (!impl) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the shell has ended");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    impl->serve(request);
}

void delete_weak_impl(gpointer data) { delete static_cast<std::weak_ptr<GtkApp::Impl>*>(data); }

// ---- page calls

struct PendingReply {
    // References are taken in handle_message and dropped only after the answer is returned, so the
    // reply and its JavaScript context outlive the call however long it runs.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
};

gboolean on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->impl->handle_message(entry, value, reply);
    // TRUE tells WebKit the reply comes later. handle_message answers malformed messages itself
    // and hands the rest, with the reply, to the router.
    return TRUE;
}

// ---- web view signals

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No page opens windows of its own.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Room windows and other decision types keep WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || entry->room) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* target = webkit_uri_request_get_uri(request);
    // navigation_allowed judges each target against the address the window was opened with. A
    // request without an address is refused as well.
    if (target == nullptr || !navigation_allowed(entry->home_url, target)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        // Changed scripts reach the web process ahead of the new document,
        // which is made only once its response has come (after this signal).
        if (entry->bridge) entry->impl->renew_bridge_script(entry);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        // handle_message and on_permission_request judge origin by committed_uri, so it is set at
        // commit and not when the load starts.
        entry->committed_uri = uri != nullptr ? uri : "";
        entry->events.clear();  // a new document: its listeners start afresh
        entry->loaded = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        entry->loaded = true;
    }
}

gboolean on_permission_request(WebKitWebView* /*view*/, WebKitPermissionRequest* request, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // Device-info requests count as media, so a room page can list its cameras and microphones.
    // Everything else is denied, as is media outside room windows or from a page that
    // media_allowed rejects.
    bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
    if (entry->room && media && media_allowed(entry->committed_uri, entry->impl->media_origin)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

void on_window_destroy(GtkWidget* /*widget*/, gpointer data) {
    // The destroy signal is where each entry gets removed, whoever closed the window, the
    // destructor included.
    auto* entry = static_cast<WindowEntry*>(data);
    entry->impl->forget_window(entry);
}

// ---- automation (test builds): WebKitWebDriver drives the window "main"

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* /*session*/, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    WindowEntry* main = impl->find("main");
    // Only the "main" view made under automation is handed over; returning null gives the session
    // no view.
    if (main == nullptr || !webkit_web_view_is_controlled_by_automation(main->view)) return nullptr;
    return main->view;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->context.config.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
}

WebKitWebContext* new_web_context(const std::string& identifier, const char* folder) {
    WebKitWebsiteDataManager* data = nullptr;
    // With an application data directory, storage persists under <data dir>/<folder> and caches
    // under the user cache directory's <identifier>/<folder>; without one the context is
    // ephemeral. The folders "webview" and "room-webview" keep own-page and room data apart.
    auto dir = resolve_app_data_dir(identifier);
    if (dir) {
        std::string base = (*dir / folder).string();
        std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / identifier / folder).string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);
    return ctx;
}

}  // namespace

void GtkApp::Impl::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedAsset> asset;
    // Only requests whose origin is kPageOrigin are served. Any other address, and any path
    // serve_asset does not know, fails as not found.
    if (uri != nullptr && url_origin(uri) == std::string(kPageOrigin)) {
        // A request without a path is served as "/".
        asset = serve_asset(context.assets, path != nullptr ? path : "/", policy);
    }
    if (!asset) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    const gint64 size = static_cast<gint64>(asset->bytes.size());
    // g_bytes_new copies the asset, so the response does not depend on asset afterwards. The
    // stream holds the bytes and the response holds the stream, which is why both local references
    // are dropped at once.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
    // The asset's own policy header, when serve_asset gives one, comes before the configured extra
    // headers.
    if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    for (const auto& [name, value] : context.config.security.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

Result<WindowEntry*> GtkApp::Impl::build_window(const std::string& label, const std::string& url,
                                                const std::string& title, const WindowConfig* config, double width,
                                                double height, bool room) {
    // Labels are unique: a second window with the same label fails before anything is made.
    if (find(label) != nullptr) return Error("a window with label `" + label + "` already exists");
    auto entry = std::make_unique<WindowEntry>();
    entry->impl = this;
    entry->label = label;
    entry->room = room;
    // Only the configured "main" window gets the bridge; a room window never does, whatever its
    // label.
    entry->bridge = !room && label == "main";
    entry->home_url = url;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    entry->content = content;  // the view holds its own reference; ours is dropped in forget_window
    if (entry->bridge) {
        renew_bridge_script(entry.get());
        // Connected before the handler is registered, so no message is missed.
        g_signal_connect(content, "script-message-with-reply-received::tolvan", G_CALLBACK(on_script_message),
                         entry.get());
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    }

    WebKitSettings* settings = webkit_settings_new();
    const bool js_disabled = config != nullptr && config->javascript_disabled;
    webkit_settings_set_enable_javascript(settings, js_disabled ? FALSE : TRUE);
    webkit_settings_set_enable_developer_extras(settings,
                                                config != nullptr && config->devtools.value_or(false) ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (config != nullptr && config->user_agent) webkit_settings_set_user_agent(settings, config->user_agent->c_str());
    if (room) {
        // A call needs camera, microphone and WebRTC; who may use them is
        // decided per request (on_permission_request).
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_webrtc(settings, TRUE);
    } else {
        // Our own page is drawn without WebKit's accelerated compositing. It
        // is a few boxes of text, rebuilt whole twice a second while a call is
        // recorded, with one small pulsing dot; where GL is Mesa's software
        // renderer (virtual machines, remote sessions, our test session), the
        // compositor's every frame cost far more than painting that page.
        // Measured while recording, with the recording screen shown (program
        // + web process, one core = 100 %): composited, 64.7 % with the dot's
        // smooth animation and 4.9 % with no animation at all; not
        // composited, 14.1 % and 2.2 %. It also keeps the web process's
        // private memory at about 31 MB instead of 87 MB. Room windows carry
        // video calls and keep the default.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    // Automation can drive only the bridge window, matching on_automation_create_web_view.
    const bool controlled = automation && entry->bridge;
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", room ? room_context : page_context,
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", controlled ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    entry->view = WEBKIT_WEB_VIEW(view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->window = window;
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), to_px(width), to_px(height));
    if (config != nullptr) {
        GdkGeometry geometry{};
        int hints = 0;
        if (config->min_width || config->min_height) {
            // A missing side of the minimum counts as 0, so min_width 400 alone gives a 400 by 0
            // minimum.
            geometry.min_width = to_px(config->min_width.value_or(0));
            geometry.min_height = to_px(config->min_height.value_or(0));
            entry->min_width = geometry.min_width;
            entry->min_height = geometry.min_height;
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (config->max_width || config->max_height) {
            // A missing side of the maximum is left unbounded.
            geometry.max_width = config->max_width ? to_px(*config->max_width) : G_MAXINT;
            geometry.max_height = config->max_height ? to_px(*config->max_height) : G_MAXINT;
            hints |= GDK_HINT_MAX_SIZE;
        }
        if (hints != 0) gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GdkWindowHints(hints));
        // The content can never be made smaller than the minimum size.
        if (entry->min_width > 0 || entry->min_height > 0) {
            gtk_widget_set_size_request(view, entry->min_width, entry->min_height);
        }
        gtk_window_set_resizable(GTK_WINDOW(window), config->resizable ? TRUE : FALSE);
        gtk_window_set_decorated(GTK_WINDOW(window), config->decorations ? TRUE : FALSE);
        gtk_window_set_deletable(GTK_WINDOW(window), config->closable ? TRUE : FALSE);
        gtk_window_set_accept_focus(GTK_WINDOW(window), config->focusable ? TRUE : FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window), config->focus ? TRUE : FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(window), config->always_on_top ? TRUE : FALSE);
        gtk_window_set_keep_below(GTK_WINDOW(window), config->always_on_bottom ? TRUE : FALSE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config->skip_taskbar ? TRUE : FALSE);
        if (config->visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
        gtk_window_set_position(GTK_WINDOW(window), config->center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
        // The window is moved only when both coordinates are given.
        if (config->x && config->y) gtk_window_move(GTK_WINDOW(window), to_px(*config->x), to_px(*config->y));
        if (config->maximized) gtk_window_maximize(GTK_WINDOW(window));
        if (config->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    }
    if (context.default_window_icon) {
        // The pixels are read as 8-bit RGBA with alpha, rows width * 4 bytes apart.
        const Image& icon = *context.default_window_icon;
        // Referenced in place: the pixels are static data of the program.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                     icon.width * 4, nullptr, nullptr);
        if (pixbuf != nullptr) {
            gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
            g_object_unref(pixbuf);
            entry->has_icon = true;
        }
    }
    gtk_container_add(GTK_CONTAINER(window), view);

    // The callbacks get a plain pointer to the entry, which the windows map owns. forget_window
    // disconnects them before the entry is erased.
    WindowEntry* raw = entry.get();
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), raw);

    // The entry is published, and its label mirrored for other threads, only after the window is
    // fully built.
    windows.emplace(label, std::move(entry));
    {
        std::lock_guard lock(labels_mutex);
        labels.insert(label);
    }

    webkit_web_view_load_uri(raw->view, url.c_str());
    // Without a configuration, as for room windows, the window is shown and focused.
    const bool visible = config == nullptr || config->visible;
    const bool focus = config == nullptr || config->focus;
    if (visible) {
        gtk_widget_show_all(window);
        if (focus) gtk_window_present(GTK_WINDOW(window));
    } else {
        gtk_widget_show(view);
    }
    return raw;
}

void GtkApp::Impl::renew_bridge_script(WindowEntry* entry) {
    auto secret = new_bridge_secret();
    if (!secret) {
        // No secret, no calls: every message then counts as a remote one.
        std::fprintf(stderr, "bridge secret not made: %s\n", secret.error().full_text().c_str());
    }
    entry->secret = secret ? std::move(*secret) : std::string();
    // The content manager carries only the bridge script, so removing all of its scripts drops the
    // previous load's copy and its secret.
    webkit_user_content_manager_remove_all_scripts(entry->content);
    // Injected into the top frame only, at document start, so frames never hold the secret and the
    // page's own scripts run after the global is frozen.
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(entry->secret).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(entry->content, script);
    webkit_user_script_unref(script);
}

void GtkApp::Impl::forget_window(WindowEntry* entry) {
    // Disconnected first, so no signal reaches the entry after it is erased.
    g_signal_handlers_disconnect_by_data(entry->view, entry);
    g_signal_handlers_disconnect_by_data(entry->content, entry);
    if (entry->bridge) webkit_user_content_manager_unregister_script_message_handler(entry->content, kBridgeHandlerName);
    g_object_unref(entry->content);
    std::string label = entry->label;
    {
        std::lock_guard lock(labels_mutex);
        labels.erase(label);
    }
    // Erasing destroys the entry, so only the copied label is used from here on.
    windows.erase(label);
    // The shell's default when the user closes the last window: the program ends.
    if (windows.empty() && started && !shutting_down) app->exit(0);
}

void GtkApp::Impl::handle_message(WindowEntry* entry, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The pending reply holds its own references, so the answer can be given from any thread after
    // this returns.
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    MainThread gtk = main;
    Reply answer([gtk, pending](Result<util::json::Record> outcome) {
        // A failure goes back as {"err": text}, which the script's invoke turns into a rejection.
        std::string text = outcome ? reply_text(true, *outcome) : reply_text(false, outcome.error().full_text());
        // Answered on the GTK thread whichever thread settled the call.
        gtk.post([pending, text = std::move(text)] {
            JSCValue* v = jsc_value_new_string(pending->js, text.c_str());
            webkit_script_message_reply_return_value(pending->reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->js);
        });
    });

    // Failures before routing are answered through the same Reply, so its references are released
    // too.
    if (!jsc_value_is_string(value)) return answer.err(kInvalidCommandMessage);
    char* raw = jsc_value_to_string(value);
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    auto message = read_bridge_message(text);
    if (!message) return answer.err(message.error().full_text());
    Call& call = message->call;
    // The window comes from the view that received the message, never from the message itself.
    call.window = entry->label;
    // Where the call comes from is the web view's own committed address, once
    // the message has shown that the top frame's bridge script sent it. Any
    // other frame can post to the handler too, and is a page of unknown origin.
    CallOrigin origin = is_bridge_secret(entry->secret, message->secret)
                            ? call_origin(entry->committed_uri, development_build, context.config.build.dev_url)
                            : CallOrigin{OriginKind::remote, ""};
    CallContext ctx{call, entry->label, std::move(origin)};
    // The router is fetched for each message, so a handler installed later applies from the next
    // call on.
    current_router()->route(*app, ctx, std::move(answer));
}

// ---- GtkApp

Result<std::unique_ptr<GtkApp>> GtkApp::create(Options options) {
    // gtk_init_check runs once per process; later calls to create reuse its result.
    static const bool display = gtk_init_check(nullptr, nullptr) != FALSE;
    if (!display) {
        return Error(options.context.config.product_name +
                     " needs a graphical desktop session, and none could be opened (is DISPLAY or "
                     "WAYLAND_DISPLAY set?)");
    }
    std::unique_ptr<GtkApp> app(new GtkApp());
    auto impl = std::make_shared<Impl>();
    app->impl_ = impl;
    impl->app = app.get();
    impl->context = std::move(options.context);
    impl->setup = std::move(options.setup);
    impl->media_origin = std::move(options.media_origin);
    impl->development_build = options.development_build;
    impl->automation = options.automation;
    impl->notifier = options.notifier ? std::move(options.notifier)
                                      : std::make_shared<notify::LibnotifyNotifier>(impl->context.config.product_name);
    impl->policy = impl->context.config.security.csp;

    auto router = std::make_shared<CallRouter>();
    Plugin events{"event", {}};
    std::weak_ptr<Impl> weak = impl;
    // The built-in "listen" command records the event on the calling window, so that emit reaches
    // it, and answers with a new listener id. It holds only a weak reference and fails with "the
    // shell has ended" once the Impl is gone.
    events.commands["listen"] = [weak](App&, const Call& call, Reply reply) {
        auto self = weak.lock();
        if (!self) return reply.err("the shell has ended");
        auto event = string_arg("listen", call, "event");
        if (!event) return reply.err(event.error().full_text());
        if (!is_valid_event_name(*event)) return reply.err("invalid event name `" + *event + "`");
        WindowEntry* entry = self->find(call.window);
        if (entry == nullptr) return reply.err("window `" + call.window + "` not found");
        entry->events.insert(*event);
        reply.ok(self->next_listener++);
    };
    // Added first, so a plugin named "event" among options.plugins replaces it.
    router->add_plugin(std::move(events));
    for (auto& p : options.plugins) router->add_plugin(std::move(p));
    if (options.command_handler) router->set_command_handler(std::move(options.command_handler));
    // An explicit check wins over the configured authority. With neither, the router keeps the
    // check its constructor set.
    if (options.call_check) {
        router->set_call_check(std::move(options.call_check));
    } else if (impl->context.authority) {
        router->set_call_check(authority_call_check(impl->context.authority));
    }
    impl->router = std::move(router);

    const std::string& id = impl->context.config.identifier;
    impl->page_context = new_web_context(id, "webview");
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->page_context);
    // Registered before the first load, and secure, so 'self' and secure-context APIs hold.
    webkit_web_context_register_uri_scheme(impl->page_context, kPageScheme, on_scheme_request,
                                           new std::weak_ptr<Impl>(impl), delete_weak_impl);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    if (impl->automation) {
        // Automation is allowed only on the own-page context, so a room window's context never
        // accepts a WebDriver session.
        webkit_web_context_set_automation_allowed(impl->page_context, TRUE);
        g_signal_connect(impl->page_context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
    }
    impl->room_context = new_web_context(id, "room-webview");
    return app;
}

GtkApp::~GtkApp() {
    // Set first, so that forget_window, run for each window destroyed below, does not call exit
    // when the last one goes.
    impl_->shutting_down = true;
    impl_->tray.reset();
    while (!impl_->windows.empty()) {
        gtk_widget_destroy(impl_->windows.begin()->second->window);  // forget_window erases it
    }
    if (impl_->page_context != nullptr) g_object_unref(impl_->page_context);
    if (impl_->room_context != nullptr) g_object_unref(impl_->room_context);
    // Cleared so that a tray callback still holding the Impl no longer reaches the GtkApp.
    impl_->app = nullptr;
}

Result<void> GtkApp::start() {
    Impl& impl = *impl_;
    // A second call does nothing and succeeds.
    if (impl.started) return ok();
    impl.started = true;
    for (const auto& w : impl.context.config.windows) {
        if (!w.create) continue;
        // In a development build with a dev_url, every created window loads that address instead
        // of its own.
        std::string url = impl.development_build && !impl.context.config.build.dev_url.empty()
                              ? impl.context.config.build.dev_url
                              : window_url(w.url);
        auto built = impl.build_window(w.label, url, w.title, &w, w.width, w.height, false);
        // The first window that fails to build stops start, and setup then does not run.
        if (!built) return built.error();
    }
    if (impl.setup) return impl.setup(*this);
    return ok();
}

void GtkApp::run() {
    // First thing in the loop, ahead of any input already waiting: a WebDriver
    // session asked for before the windows exist finds no web view to drive.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<GtkApp*>(data);
            if (auto r = self->start(); !r) stop("Failed to setup app: " + r.error().full_text());
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    // gtk_main returning ends the program through exit, with nothing torn down.
    exit(0);
}

Result<void> GtkApp::emit(const std::string& event, const util::json::Record& payload) {
    if (!is_valid_event_name(event)) return Error("invalid event name `" + event + "`");
    std::string script = emit_script(event, payload);
    std::weak_ptr<Impl> weak = impl_;
    impl_->main.post([weak, event, script = std::move(script)] {
        auto impl = weak.lock();
        if (!impl) return;
        for (auto& [label, entry] : impl->windows) {
            // Only bridge windows whose current document listens for the event get the script; the
            // event set is cleared at each commit.
            if (!entry->bridge || entry->events.count(event) == 0) continue;
            webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    });
    // Returns before delivery, which happens later on the GTK thread.
    return ok();
}

void GtkApp::exit(int code) {
    // Nothing is torn down: a blocked job or a running thread cannot hold the exit up.
    std::fflush(nullptr);
    ::_exit(code);
}

Result<std::filesystem::path> GtkApp::app_data_dir() const {
    return resolve_app_data_dir(impl_->context.config.identifier);
}

Result<void> GtkApp::open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        return Error(take_gerror(error, "the link could not be opened"));
    }
    return ok();
}

Result<void> GtkApp::notify(const std::string& title, const std::string& body) {
    // Handed over without waiting: the notification server is a D-Bus round trip.
    std::shared_ptr<notify::Notifier> notifier = impl_->notifier;
    // The thread holds its own reference to the notifier, so it may outlive this call and the
    // GtkApp.
    std::thread([notifier, n = notify::Notification{title, body}] {
        if (auto r = notifier->show(n); !r) {
            std::fprintf(stderr, "notification not shown: %s\n", r.error().full_text().c_str());
        }
    }).detach();
    return ok();
}

void GtkApp::set_command_handler(CommandHandler handler) {
    // The running router is left untouched, so calls already being routed keep the old handler.
    impl_->change_router([&](CallRouter& r) { r.set_command_handler(std::move(handler)); });
}

void GtkApp::run_on_main_thread(std::function<void()> fn) { impl_->main.post(std::move(fn)); }

Result<void> GtkApp::build_tray(TraySpec spec) {
    return impl_->main.run_sync([this, &spec]() -> Result<void> {
        auto dir = resolve_app_runtime_dir(impl_->context.config.identifier);
        if (!dir) return dir.error();
        std::weak_ptr<Impl> weak = impl_;
        auto handler = spec.on_menu_event;
        // The menu handler holds a weak reference. It ignores events once the Impl is gone or the
        // destructor has cleared app.
        auto tray = GtkTray::build(spec, *dir, [weak, handler](const std::string& id) {
            auto impl = weak.lock();
            if (impl && impl->app != nullptr && handler) handler(*impl->app, id);
        });
        if (!tray) return tray.error();
        impl_->tray = std::move(*tray);
        return ok();
    });
}

std::optional<Image> GtkApp::default_window_icon() const { return impl_->context.default_window_icon; }

bool GtkApp::has_window(const std::string& label) const {
    // Reads the mirror under its lock, so any thread may ask without touching GTK state.
    std::lock_guard lock(impl_->labels_mutex);
    return impl_->labels.count(label) != 0;
}

Result<void> GtkApp::show_window(const std::string& label) {
    std::weak_ptr<Impl> weak = impl_;
    // Posted to the GTK thread and returns ok at once; a label with no window is ignored there.
    // The same holds for unminimize_window and focus_window.
    impl_->main.post([weak, label] {
        auto impl = weak.lock();
        WindowEntry* e = impl ? impl->find(label) : nullptr;
        if (e != nullptr) gtk_widget_show_all(e->window);
    });
    return ok();
}

Result<void> GtkApp::unminimize_window(const std::string& label) {
    std::weak_ptr<Impl> weak = impl_;
    impl_->main.post([weak, label] {
        auto impl = weak.lock();
        WindowEntry* e = impl ? impl->find(label) : nullptr;
        if (e != nullptr) gtk_window_deiconify(GTK_WINDOW(e->window));
    });
    return ok();
}

Result<void> GtkApp::focus_window(const std::string& label) {
    std::weak_ptr<Impl> weak = impl_;
    impl_->main.post([weak, label] {
        auto impl = weak.lock();
        WindowEntry* e = impl ? impl->find(label) : nullptr;
        if (e != nullptr) gtk_window_present_with_time(GTK_WINDOW(e->window), GDK_CURRENT_TIME);
    });
    return ok();
}

Result<void> GtkApp::open_window(const WindowSpec& spec) {
    auto origin = url_origin(spec.url);
    // Only http and https origins are opened, and an address without a readable origin fails too.
    if (!origin || (origin->rfind("https://", 0) != 0 && origin->rfind("http://", 0) != 0)) {
        return Error("invalid url `" + spec.url + "`: a window opens only http and https addresses");
    }
    return impl_->main.run_sync([this, &spec]() -> Result<void> {
        // Built on the GTK thread as a room window with no configuration, so it is shown and
        // focused; a label already taken fails.
        auto built = impl_->build_window(spec.label, spec.url, spec.title, nullptr, spec.width, spec.height, true);
        if (!built) return built.error();
        return ok();
    });
}

// ---- test helpers

bool GtkApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A ticking source so an iteration never blocks past the deadline.
    guint tick = g_timeout_add(10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // done is checked before any iteration, so a condition already true returns at once without
    // pumping.
    bool result = done();
    while (!result && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        result = done();
    }
    g_source_remove(tick);
    return result;
}

Result<nlohmann::json> GtkApp::evaluate(const std::string& label, const std::string& body,
                                        std::chrono::milliseconds timeout) {
    WindowEntry* entry = impl_->find(label);
    if (entry == nullptr) return Error("no window `" + label + "`");
    struct Outcome {
        bool done = false;
        std::optional<Result<nlohmann::json>> value;
    };
    // The callback holds the outcome through a heap shared_ptr, so a callback arriving after a
    // timeout still writes to an outcome that exists.
    auto outcome = std::make_shared<Outcome>();
    webkit_web_view_call_async_javascript_function(
        entry->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            auto* holder = static_cast<std::shared_ptr<Outcome>*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (v == nullptr) {
                (*holder)->value = Result<nlohmann::json>(Error(take_gerror(error, "script failed")));
            } else {
                // An undefined result gives null. Text that does not parse becomes a discarded
                // value, since parse is told not to throw.
                nlohmann::json out = nullptr;
                if (!jsc_value_is_undefined(v)) {
                    char* text = jsc_value_to_json(v, 0);
                    if (text != nullptr) {
                        out = nlohmann::json::parse(text, nullptr, false);
                        g_free(text);
                    }
                }
                (*holder)->value = Result<nlohmann::json>(std::move(out));
                g_object_unref(v);
            }
            (*holder)->done = true;
            // Deleting the heap shared_ptr drops the callback's hold on the outcome.
            delete holder;
        },
        new std::shared_ptr<Outcome>(outcome));
    if (!pump_until([&] { return outcome->done; }, timeout)) return Error("script timed out");
    return std::move(*outcome->value);
}

Result<GtkApp::Snapshot> GtkApp::snapshot(const std::string& label, std::chrono::milliseconds timeout) {
    WindowEntry* entry = impl_->find(label);
    if (entry == nullptr) return Error("no window `" + label + "`");
    struct Outcome {
        bool done = false;
        std::optional<Result<Snapshot>> value;
    };
    auto outcome = std::make_shared<Outcome>();
    webkit_web_view_get_snapshot(
        entry->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            auto* holder = static_cast<std::shared_ptr<Outcome>*>(data);
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (surface == nullptr) {
                (*holder)->value = Result<Snapshot>(Error(take_gerror(error, "no snapshot")));
            } else {
                cairo_surface_flush(surface);
                Snapshot shot;
                shot.width = cairo_image_surface_get_width(surface);
                shot.height = cairo_image_surface_get_height(surface);
                const int stride = cairo_image_surface_get_stride(surface);
                const unsigned char* data = cairo_image_surface_get_data(surface);
                // Rows are stride bytes apart, which can exceed width * 4.
                for (int y = 0; data != nullptr && y < shot.height; ++y) {
                    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
                    // Each pixel is read as a 32-bit word with its top byte dropped: 0xFF336699
                    // gives 0x336699.
                    for (int x = 0; x < shot.width; ++x) shot.pixels.push_back(row[x] & 0xFFFFFFu);
                }
                cairo_surface_destroy(surface);
                (*holder)->value = Result<Snapshot>(std::move(shot));
            }
            (*holder)->done = true;
            delete holder;
        },
        new std::shared_ptr<Outcome>(outcome));
    if (!pump_until([&] { return outcome->done; }, timeout)) return Error("snapshot timed out");
    return std::move(*outcome->value);
}

bool GtkApp::wait_loaded(const std::string& label, std::chrono::milliseconds timeout) {
    // True once the window's current document has finished loading; a later commit clears it
    // again.
    return pump_until([&] {
        WindowEntry* e = impl_->find(label);
        return e != nullptr && e->loaded;
    }, timeout);
}

std::optional<GtkApp::WindowState> GtkApp::window_state(const std::string& label) {
    WindowEntry* e = impl_->find(label);
    if (e == nullptr) return std::nullopt;
    WindowState s;
    GtkWindow* w = GTK_WINDOW(e->window);
    const char* title = gtk_window_get_title(w);
    s.title = title != nullptr ? title : "";
    GtkAllocation alloc{};
    gtk_widget_get_allocation(GTK_WIDGET(e->view), &alloc);
    // Width and height are the web view's allocation, not the window's outer size.
    s.width = alloc.width;
    s.height = alloc.height;
    s.min_width = e->min_width;
    s.min_height = e->min_height;
    s.resizable = gtk_window_get_resizable(w) != FALSE;
    s.decorated = gtk_window_get_decorated(w) != FALSE;
    s.deletable = gtk_window_get_deletable(w) != FALSE;
    s.visible = gtk_widget_get_visible(e->window) != FALSE;
    s.maximized = gtk_window_is_maximized(w) != FALSE;
    s.accept_focus = gtk_window_get_accept_focus(w) != FALSE;
    s.skip_taskbar = gtk_window_get_skip_taskbar_hint(w) != FALSE;
    // The window counts as having an icon only if build_window set one and the window still
    // reports one.
    s.has_icon = e->has_icon && gtk_window_get_icon(w) != nullptr;
    s.has_bridge = e->bridge;
    WebKitSettings* settings = webkit_web_view_get_settings(e->view);
    s.javascript_enabled = webkit_settings_get_enable_javascript(settings) != FALSE;
    s.developer_extras = webkit_settings_get_enable_developer_extras(settings) != FALSE;
    s.accelerated_compositing =
        webkit_settings_get_hardware_acceleration_policy(settings) != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    s.uri = e->committed_uri;
    s.bridge_secret = e->secret;
    return s;
}

void GtkApp::resize_window(const std::string& label, int width, int height) {
    // An unknown label is ignored.
    if (WindowEntry* e = impl_->find(label)) gtk_window_resize(GTK_WINDOW(e->window), width, height);
}

}  // namespace tolvan::platform::shell
