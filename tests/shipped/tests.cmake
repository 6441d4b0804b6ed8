# The program as users run it: the Release build that scripts/build-program
# makes (scripts/test builds it before the tests run), started in the test
# session and installed into a temporary prefix. Windows share one display and
# the tray test owns the session's tray watcher: one at a time.
pkg_check_modules(SHIPPED_X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(SHIPPED_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

tolvan_gtest(NAME shipped_program
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/shipped.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/test_shipped_program.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/test_install.cpp
                     ${CMAKE_SOURCE_DIR}/tests/integration/shell/x11_window.cpp
                     ${CMAKE_SOURCE_DIR}/tests/integration/shell/tray_host.cpp
             AREA shipped KIND real TIMEOUT 120 SERIAL
             LIBS PkgConfig::SHIPPED_X11 PkgConfig::SHIPPED_PIXBUF)
target_compile_definitions(shipped_program PRIVATE
  "TOLVAN_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\""
  "TOLVAN_TEST_BUILD_PROGRAM=\"$<TARGET_FILE:tolvan-meet>\"")
add_dependencies(shipped_program tolvan-meet)

# Which warnings of a build count as ours.
add_test(NAME shipped_build_warnings COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build_warnings_test.sh
         ${CMAKE_SOURCE_DIR}/scripts/check-build-warnings)
set_tests_properties(shipped_build_warnings PROPERTIES LABELS "shipped;unit" TIMEOUT 30)
