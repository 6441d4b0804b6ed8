tolvan_gtest(NAME authority_integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_updater.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_minisign_tool.cpp
  AREA authority KIND integration)
