# The settings and meeting-record readers under libFuzzer: a small clang build
# of just the reader sources (in the build folder, rebuilt only when they
# change), then a few seconds of fuzzing each from the seed files.
add_test(NAME foundation_fuzz_readers
         COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run ${CMAKE_BINARY_DIR}/fuzz 10)
set_tests_properties(foundation_fuzz_readers PROPERTIES LABELS "foundation;fuzz" TIMEOUT 600)
