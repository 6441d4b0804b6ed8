# The shell's permission data (the catalogue, the capability and the resolved
# command authority) is constant C++ data compiled into tolvan_core.
list(APPEND TOLVAN_GENERATED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/permission_catalogue_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_authority_data.cpp)
