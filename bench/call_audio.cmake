# The call track and the random-weight model the transcription benches share;
# made with the test helpers (model generator, espeak-ng speech).
if(TARGET tolvan_test_support)
  add_library(tolvan_bench_call STATIC ${CMAKE_CURRENT_LIST_DIR}/call_audio.cpp)
  target_compile_options(tolvan_bench_call PRIVATE ${TOLVAN_WARNINGS})
  target_include_directories(tolvan_bench_call PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tolvan_bench_call PUBLIC tolvan_core tolvan_test_support)
endif()
