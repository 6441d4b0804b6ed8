# Tests of the real shell under the test session's display and bus.
pkg_check_modules(SHELL_TEST_X11 REQUIRED IMPORTED_TARGET x11)
tolvan_gtest(NAME shell_real_gtk_shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gtk_shell.cpp
             AREA shell KIND real TIMEOUT 60)
tolvan_gtest(NAME shell_real_notifications SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_notifications_real.cpp
             AREA shell KIND real TIMEOUT 30)
