# Unit tests of the shell, its configuration and the start-up pieces that run
# without a display.
get_property(_tolvan_page_assets GLOBAL PROPERTY TOLVAN_PAGE_ASSETS)
string(REPLACE ";" "|" _tolvan_page_assets "${_tolvan_page_assets}")
file(GLOB SHELL_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.cpp)
foreach(src ${SHELL_UNIT_TESTS})
  get_filename_component(name ${src} NAME_WE)
  tolvan_gtest(NAME shell_${name} SOURCES ${src} AREA shell KIND unit)
endforeach()
target_compile_definitions(shell_test_page_assets PRIVATE "TOLVAN_PAGE_ASSET_LIST=\"${_tolvan_page_assets}\"")
