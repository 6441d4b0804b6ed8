/*
 * Shows one desktop notification through libnotify, one call at a time under the lock. The library
 * is set up with the application name on first use. The body is escaped as markup, and a failed
 * show becomes an error carrying the server's message.
 */
#include "platform/notify/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <utility>

namespace tolvan::platform::notify {

LibnotifyNotifier::LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

Result<void> LibnotifyNotifier::show(const Notification& n) {
    std::lock_guard lock(mutex_);
    // notify_init succeeds without a server; only showing tells whether one answers.
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
        return Error("notifications could not be set up");
    }
    const std::string body = escape_markup(n.body);
    NotifyNotification* note = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
    if (note == nullptr) return Error("notification could not be made");
    GError* error = nullptr;
    gboolean shown = notify_notification_show(note, &error);
    // The notification object is released right after showing; only the GError outlives it, and it
    // is freed once its text has been copied.
    g_object_unref(note);
    if (!shown) {
        std::string text = error != nullptr && error->message != nullptr ? error->message : "notification not shown";
        if (error != nullptr) g_error_free(error);
        return Error(text);
    }
    return ok();
}

}  // namespace tolvan::platform::notify
