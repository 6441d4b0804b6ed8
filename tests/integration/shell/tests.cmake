# Tests of the real shell under the test session's display and bus.
pkg_check_modules(SHELL_TEST_X11 REQUIRED IMPORTED_TARGET x11)
tolvan_gtest(NAME shell_real_gtk_shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gtk_shell.cpp
             AREA shell KIND real TIMEOUT 60)
tolvan_gtest(NAME shell_real_notifications SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_notifications_real.cpp
             AREA shell KIND real TIMEOUT 30)
# The program itself: its windows share one display and the tray test owns the
# session's tray watcher, so these run one at a time.
tolvan_gtest(NAME shell_real_program
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_program_real.cpp ${CMAKE_CURRENT_LIST_DIR}/x11_window.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/tray_host.cpp
             AREA shell KIND real TIMEOUT 60 SERIAL LIBS PkgConfig::SHELL_TEST_X11)
target_compile_definitions(shell_real_program PRIVATE "TOLVAN_MEET_BINARY=\"$<TARGET_FILE:tolvan-meet>\"")
add_dependencies(shell_real_program tolvan-meet)
