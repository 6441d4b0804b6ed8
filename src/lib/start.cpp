#include "lib/start.h"

#include <cstdio>

#include "tolvan/build_settings.h"

namespace tolvan::lib {

int start_shell(int /*argc*/, char** /*argv*/) {
    // The desktop shell is not built yet: say what this is and stop.
    std::printf("Tolvan Meet %s: bot-free meeting recorder (the window is not built yet).\n", TOLVAN_VERSION);
    return 0;
}

}  // namespace tolvan::lib
