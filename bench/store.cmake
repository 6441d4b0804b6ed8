add_executable(tolvan_bench_store ${CMAKE_CURRENT_LIST_DIR}/bench_store.cpp)
target_compile_options(tolvan_bench_store PRIVATE ${TOLVAN_WARNINGS})
target_link_libraries(tolvan_bench_store PRIVATE tolvan_core tolvan_test_support benchmark::benchmark benchmark::benchmark_main)
