/*
 * Hands the arguments to start_shell, which never returns.
 */
#include "lib/start.h"

int main(int argc, char** argv) { tolvan::lib::start_shell(argc, argv); }
