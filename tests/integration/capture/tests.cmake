# The PulseAudio backend: bounded waits against a server that never answers
# (no sound server needed), and real recordings in the private PulseAudio of
# scripts/with-test-env (serial: they change and play into its devices).
tolvan_gtest(NAME capture_test_pulse_bounds
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pulse_bounds.cpp
  AREA capture KIND integration)

add_executable(capture_record_helper ${CMAKE_CURRENT_LIST_DIR}/record_helper.cpp)
target_compile_options(capture_record_helper PRIVATE ${TOLVAN_WARNINGS})
target_link_libraries(capture_record_helper PRIVATE tolvan_core)

tolvan_gtest(NAME capture_test_pulse_recording
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pulse_recording.cpp
  AREA capture KIND real SERIAL TIMEOUT 120)
target_compile_definitions(capture_test_pulse_recording PRIVATE
  CAPTURE_RECORD_HELPER="$<TARGET_FILE:capture_record_helper>")
add_dependencies(capture_test_pulse_recording capture_record_helper)
