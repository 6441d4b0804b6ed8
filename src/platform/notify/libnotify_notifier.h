// Notifications through libnotify (the freedesktop notification service on
// the session bus). show() waits for the server's answer; call it off the GTK thread.
#pragma once

#include <mutex>
#include <string>

#include "platform/notify/notifier.h"

namespace tolvan::platform::notify {

class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(std::string app_name);
    // Fails with the server's error when no notification server answers.
    Result<void> show(const Notification& n) override;

private:
    std::string app_name_;
    std::mutex mutex_;  // libnotify keeps global state; one notification at a time
};

}  // namespace tolvan::platform::notify
