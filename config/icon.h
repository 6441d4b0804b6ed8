// The default window icon, raw RGBA compiled into the program: the window and
// the tray use it without decoding an image file.
#pragma once

#include <cstdint>

#include "platform/shell/shell_context.h"

namespace tolvan::config {

// 32 x 32 RGBA pixels (4,096 bytes), referenced in place.
platform::shell::Image default_window_icon();

}  // namespace tolvan::config
