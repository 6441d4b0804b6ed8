# WebKitGTK's own cost for each painting of a window, with no code of ours:
# the floor under the native process's share while recording.
add_executable(tolvan_bench_webkit_floor ${CMAKE_CURRENT_LIST_DIR}/bench_webkit_floor.cpp
               ${CMAKE_CURRENT_LIST_DIR}/process_tree.cpp)
target_compile_options(tolvan_bench_webkit_floor PRIVATE ${TOLVAN_WARNINGS})
target_link_libraries(tolvan_bench_webkit_floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
