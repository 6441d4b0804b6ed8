# A whole recording under the test session: the real shell and its tray in
# the test's process, the private PulseAudio, the tray menu over D-Bus. It owns
# the session's tray watcher and plays into the shared devices, so it runs alone.
tolvan_gtest(NAME recording_real_tray_stop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recording_real.cpp
          ${CMAKE_SOURCE_DIR}/tests/integration/shell/tray_host.cpp
  AREA recording KIND real SERIAL TIMEOUT 120)
