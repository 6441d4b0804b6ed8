// Desktop notifications: a title and a plain-text body.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace tolvan::platform::notify {

struct Notification {
    std::string title;
    std::string body;  // plain text; the notifier escapes it for the server
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows the notification and reports whether the notification server took it.
    virtual Result<void> show(const Notification& n) = 0;
};

// The body as notification-server markup: "&", "<", ">", '"' and "'" become
// entities, so a meeting called "<b>Q3</b> & co" shows as typed.
std::string escape_markup(std::string_view text);

}  // namespace tolvan::platform::notify
