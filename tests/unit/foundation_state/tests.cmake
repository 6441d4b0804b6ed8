tolvan_gtest(NAME foundation_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settings.cpp
             AREA foundation KIND unit)
tolvan_gtest(NAME foundation_app_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_app_state.cpp
             AREA foundation KIND unit)
