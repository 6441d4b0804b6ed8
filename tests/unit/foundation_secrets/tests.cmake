tolvan_gtest(NAME foundation_secrets_unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tokens.cpp
  AREA foundation KIND unit)
