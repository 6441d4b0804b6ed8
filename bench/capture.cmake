# The capture writer's throughput, and a real recording's cost on PulseAudio.
add_executable(tolvan_bench_capture ${CMAKE_CURRENT_LIST_DIR}/bench_capture.cpp)
target_compile_options(tolvan_bench_capture PRIVATE ${TOLVAN_WARNINGS})
target_link_libraries(tolvan_bench_capture PRIVATE tolvan_core benchmark::benchmark benchmark::benchmark_main)
