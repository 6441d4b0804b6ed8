# The page-command dispatcher and its command bodies against the in-memory
# shell and the shared fake services.
file(GLOB DISPATCHER_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.cpp)
foreach(src ${DISPATCHER_UNIT_TESTS})
  get_filename_component(name ${src} NAME_WE)
  tolvan_gtest(NAME dispatcher_${name} SOURCES ${src} AREA dispatcher KIND unit)
endforeach()
