tolvan_gtest(NAME authority_unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_permission_catalogue.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_authority.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_link_scope.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_minisign.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_version.cpp
  AREA authority KIND unit)
