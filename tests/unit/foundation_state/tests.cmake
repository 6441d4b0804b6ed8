tolvan_gtest(NAME foundation_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settings.cpp
             AREA foundation KIND unit)
