tolvan_gtest(NAME foundation_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_json.cpp
             ${CMAKE_CURRENT_LIST_DIR}/test_private_files.cpp AREA foundation KIND unit)
