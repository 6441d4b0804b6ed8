# The sign-in callback's query reading under libFuzzer: the same small clang
# build as the readers' (fuzz/run), a few seconds from the seed files.
add_test(NAME network_fuzz_callback
         COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run ${CMAKE_BINARY_DIR}/fuzz-callback 10 callback)
set_tests_properties(network_fuzz_callback PROPERTIES LABELS "network;fuzz" TIMEOUT 600)
