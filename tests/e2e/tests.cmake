# End-to-end tests of the real program in the test session, and what they stand on.
pkg_check_modules(E2E_PIXBUF REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0)
find_package(CURL REQUIRED)

# The test home's default web browser: follows a link like a user who consents.
add_executable(tolvan-e2e-browser ${CMAKE_CURRENT_LIST_DIR}/consenting_browser.cpp)
target_compile_options(tolvan-e2e-browser PRIVATE ${TOLVAN_WARNINGS})
target_link_libraries(tolvan-e2e-browser PRIVATE CURL::libcurl)

add_library(tolvan_e2e_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/harness.cpp ${CMAKE_CURRENT_LIST_DIR}/keyring.cpp ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
            ${CMAKE_SOURCE_DIR}/tests/integration/shell/tray_host.cpp)
target_compile_options(tolvan_e2e_harness PRIVATE ${TOLVAN_WARNINGS})
target_include_directories(tolvan_e2e_harness PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tolvan_e2e_harness PUBLIC tolvan_core tolvan_test_support PkgConfig::E2E_PIXBUF)
target_compile_definitions(tolvan_e2e_harness PRIVATE
  "TOLVAN_MEET_BINARY=\"$<TARGET_FILE:tolvan-meet>\""
  "TOLVAN_E2E_BROWSER=\"$<TARGET_FILE:tolvan-e2e-browser>\"")
add_dependencies(tolvan_e2e_harness tolvan-meet tolvan-e2e-browser)

tolvan_gtest(NAME e2e_harness SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_harness.cpp
             AREA e2e KIND real TIMEOUT 60 SERIAL LIBS tolvan_e2e_harness)
# The scenarios share the display, the tray watcher and the keyring item: one at a time.
file(GLOB E2E_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.cpp)
list(FILTER E2E_SCENARIOS EXCLUDE REGEX "test_harness\\.cpp$")
foreach(src ${E2E_SCENARIOS})
  get_filename_component(name ${src} NAME_WE)
  # A recording's processing runs whisper.cpp, slow on a busy machine.
  set(timeout 120)
  if(name STREQUAL "test_processing")
    set(timeout 300)
  endif()
  tolvan_gtest(NAME e2e_${name} SOURCES ${src} AREA e2e KIND real TIMEOUT ${timeout} SERIAL LIBS tolvan_e2e_harness)
endforeach()
