# The whole program measured in the test session (needs the test build, for
# automation, and the end-to-end harness).
if(TARGET tolvan_e2e_harness)
  pkg_check_modules(BENCH_E2E_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(tolvan_bench_e2e ${CMAKE_CURRENT_LIST_DIR}/bench_e2e.cpp ${CMAKE_CURRENT_LIST_DIR}/process_tree.cpp
                 ${CMAKE_SOURCE_DIR}/tests/integration/shell/x11_window.cpp)
  target_compile_options(tolvan_bench_e2e PRIVATE ${TOLVAN_WARNINGS})
  target_link_libraries(tolvan_bench_e2e PRIVATE tolvan_e2e_harness tolvan_bench_call PkgConfig::BENCH_E2E_X11)
  target_compile_definitions(tolvan_bench_e2e PRIVATE "TOLVAN_MEET_BINARY=\"$<TARGET_FILE:tolvan-meet>\"")
  add_dependencies(tolvan_bench_e2e tolvan-meet)
endif()
