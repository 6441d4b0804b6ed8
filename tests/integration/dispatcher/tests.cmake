# The dispatcher in the real shell, under the test session's display.
tolvan_gtest(NAME dispatcher_real_shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dispatcher_real.cpp
             AREA dispatcher KIND real TIMEOUT 60)
