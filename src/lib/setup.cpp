#include "lib/setup.h"

#include "lib/menu.h"
#include "lib/stop.h"

namespace tolvan::lib {

Result<void> setup(platform::shell::App& app) {
    auto data_dir = app.app_data_dir();
    if (!data_dir) return data_dir.error();

    auto icon = app.default_window_icon();
    if (!icon) stop("icon");
    if (auto r = app.build_tray(tray_spec(*icon)); !r) return r.error();
    return ok();
}

}  // namespace tolvan::lib
