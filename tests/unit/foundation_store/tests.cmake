tolvan_gtest(NAME foundation_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_store.cpp
             AREA foundation KIND unit)
