/*
 * Prints the message, flushes every stream, then ends through _exit without running exit handlers.
 */
#include "lib/stop.h"

#include <unistd.h>

#include <cstdio>

namespace tolvan::lib {

void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    ::_exit(101);
}

}  // namespace tolvan::lib
