# The built page in Debian's Chromium (playwright-core from page/node_modules)
# against a stand-in for the shell's bridge, one CTest test per file. They use
# the files that the build made (the target tolvan_page).
get_property(PAGE_DIST GLOBAL PROPERTY TOLVAN_PAGE_DIST)
file(GLOB PAGE_BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/page/test/browser/*.test.mjs)
foreach(test_file ${PAGE_BROWSER_TESTS})
  get_filename_component(name ${test_file} NAME_WE)
  add_test(NAME page_browser_${name} COMMAND ${TOLVAN_NODE} --test ${test_file}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/page)
  set_tests_properties(page_browser_${name} PROPERTIES
    LABELS "page;integration" TIMEOUT 300 ENVIRONMENT "TOLVAN_PAGE_DIST=${PAGE_DIST}")
endforeach()

# The same built page in WebKitGTK (MiniBrowser through WebKitWebDriver) beside
# Chromium; needs the test session's display.
add_test(NAME page_webkit_engines COMMAND ${TOLVAN_NODE} --test ${CMAKE_SOURCE_DIR}/page/test/webkit/engines.test.mjs
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/page)
set_tests_properties(page_webkit_engines PROPERTIES
  LABELS "page;real" TIMEOUT 300 ENVIRONMENT "TOLVAN_PAGE_DIST=${PAGE_DIST}")

# The page in the real program's window, drawn from the program's own commands
# (the end-to-end harness: WebKitWebDriver, the fake services, a test home).
tolvan_gtest(NAME page_real_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_page_real.cpp
             AREA page KIND real TIMEOUT 120 SERIAL LIBS tolvan_e2e_harness)
