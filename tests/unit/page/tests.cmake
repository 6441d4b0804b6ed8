# The page's pure modules (formatters, labels, screen builders) under node's
# own test runner, one CTest test per file. A fixed time zone and locale make
# the time formats comparable.
file(GLOB PAGE_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/page/test/unit/*.test.mjs)
foreach(test_file ${PAGE_UNIT_TESTS})
  get_filename_component(name ${test_file} NAME_WE)
  add_test(NAME page_unit_${name} COMMAND ${TOLVAN_NODE} --test ${test_file}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/page)
  set_tests_properties(page_unit_${name} PROPERTIES
    LABELS "page;unit" TIMEOUT 60 ENVIRONMENT "TZ=UTC;LANG=en_US.UTF-8;LC_ALL=en_US.UTF-8")
endforeach()
