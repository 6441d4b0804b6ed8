#include "lib/start.h"

int main(int argc, char** argv) { return tolvan::lib::start_shell(argc, argv); }
