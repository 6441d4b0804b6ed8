# The calendar reader under libFuzzer: a small clang build of just the reader
# sources (in the build folder, rebuilt only when they change), then a few
# seconds of fuzzing from the seed replies.
add_test(NAME calendar_fuzz_reader
         COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run-calendar ${CMAKE_BINARY_DIR}/fuzz-calendar 10)
set_tests_properties(calendar_fuzz_reader PROPERTIES LABELS "calendar;fuzz" TIMEOUT 600)
