#include "lib/setup.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/menu.h"
#include "lib/stop.h"
#include "util/runtime.h"

namespace tolvan::lib {

Result<void> setup(platform::shell::App& app) {
    auto data_dir = app.app_data_dir();
    if (!data_dir) return data_dir.error();

    auto icon = app.default_window_icon();
    if (!icon) stop("icon");
    if (auto r = app.build_tray(tray_spec(*icon)); !r) return r.error();

#ifdef TOLVAN_TEST_BUILD
    // Test builds only: a job that never ends, so a test can see that quitting
    // does not wait for the blocking pool.
    if (const char* v = std::getenv("TOLVAN_TEST_BLOCKING_JOB"); v != nullptr && std::string(v) == "1") {
        util::Runtime::process().spawn_blocking([] {
            while (true) ::pause();
        });
    }
#endif
    return ok();
}

}  // namespace tolvan::lib
