# The calendar against the fake service, and the reminder loop on a manual clock.
set(CALENDAR_INTEGRATION_DIR ${CMAKE_CURRENT_LIST_DIR})
foreach(name test_fetch test_upcoming_events test_reminders)
  tolvan_gtest(NAME calendar_${name}
               SOURCES ${CALENDAR_INTEGRATION_DIR}/${name}.cpp ${CALENDAR_INTEGRATION_DIR}/calendar_test_app.cpp
               AREA calendar KIND integration)
  target_include_directories(calendar_${name} PRIVATE ${CALENDAR_INTEGRATION_DIR})
endforeach()

# The program itself under the test session (display, bus with keyring and
# dunst): one at a time, as its window shares the display with others.
pkg_check_modules(CALENDAR_TEST_X11 REQUIRED IMPORTED_TARGET x11)
tolvan_gtest(NAME calendar_real_reminder
             SOURCES ${CALENDAR_INTEGRATION_DIR}/test_reminder_real.cpp
                     ${CMAKE_SOURCE_DIR}/tests/integration/shell/x11_window.cpp
             AREA calendar KIND real TIMEOUT 120 SERIAL LIBS PkgConfig::CALENDAR_TEST_X11)
target_compile_definitions(calendar_real_reminder PRIVATE "TOLVAN_MEET_BINARY=\"$<TARGET_FILE:tolvan-meet>\"")
add_dependencies(calendar_real_reminder tolvan-meet)
