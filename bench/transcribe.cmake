add_executable(tolvan_bench_transcribe ${CMAKE_CURRENT_LIST_DIR}/bench_transcribe.cpp)
target_compile_options(tolvan_bench_transcribe PRIVATE ${TOLVAN_WARNINGS})
target_link_libraries(tolvan_bench_transcribe PRIVATE tolvan_core benchmark::benchmark benchmark::benchmark_main)
