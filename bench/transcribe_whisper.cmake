# Region-by-region transcription against one whisper call over a whole
# 10-minute call, on a generated model; it needs the test helpers (model
# generator, espeak-ng speech), so it is built with the tests.
if(TARGET tolvan_test_support)
  add_executable(tolvan_bench_transcribe_whisper ${CMAKE_CURRENT_LIST_DIR}/bench_transcribe_whisper.cpp)
  target_compile_options(tolvan_bench_transcribe_whisper PRIVATE ${TOLVAN_WARNINGS})
  target_link_libraries(tolvan_bench_transcribe_whisper PRIVATE tolvan_bench_call
                        benchmark::benchmark benchmark::benchmark_main)
endif()
