// Records into the folder given until the process is killed: the test kills it
// with SIGKILL to see what a cut-off recording leaves behind.
#include <unistd.h>

#include <cstdio>

#include "capture/capture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    auto handle = tolvan::capture::start_capture(argv[1]);
    if (!handle) {
        std::fprintf(stderr, "%s\n", handle.error().full_text().c_str());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) pause();
}
