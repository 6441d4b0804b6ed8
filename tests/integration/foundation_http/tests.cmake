tolvan_gtest(NAME foundation_http_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_http_client.cpp
             AREA foundation KIND integration)
