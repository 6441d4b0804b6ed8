# The calendar reader under libFuzzer: the same small clang build as the other
# readers' (fuzz/run), a few seconds from the seed replies.
add_test(NAME calendar_fuzz_reader
         COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run ${CMAKE_BINARY_DIR}/fuzz-calendar 10 calendar)
set_tests_properties(calendar_fuzz_reader PROPERTIES LABELS "calendar;fuzz" TIMEOUT 600)
