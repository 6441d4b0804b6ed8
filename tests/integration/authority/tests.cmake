# The restart test runs copies of a small program built as two releases.
foreach(release old new)
  add_executable(authority_restart_probe_${release} ${CMAKE_CURRENT_LIST_DIR}/restart_probe.cpp)
  target_compile_options(authority_restart_probe_${release} PRIVATE ${TOLVAN_WARNINGS})
  target_link_libraries(authority_restart_probe_${release} PRIVATE tolvan_core)
endforeach()
target_compile_definitions(authority_restart_probe_old PRIVATE PROBE_VERSION="0.1.1")
target_compile_definitions(authority_restart_probe_new PRIVATE PROBE_VERSION="0.2.0")

tolvan_gtest(NAME authority_integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_updater.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_minisign_tool.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_restart.cpp
  AREA authority KIND integration)
add_dependencies(authority_integration authority_restart_probe_old authority_restart_probe_new)
target_compile_definitions(authority_integration PRIVATE
  PROBE_OLD="$<TARGET_FILE:authority_restart_probe_old>"
  PROBE_NEW="$<TARGET_FILE:authority_restart_probe_new>")

# The same in the real shell under the test session's display.
foreach(release old new)
  add_executable(authority_shell_probe_${release} ${CMAKE_CURRENT_LIST_DIR}/shell_restart_probe.cpp)
  target_compile_options(authority_shell_probe_${release} PRIVATE ${TOLVAN_WARNINGS})
  target_link_libraries(authority_shell_probe_${release} PRIVATE tolvan_core)
endforeach()
target_compile_definitions(authority_shell_probe_old PRIVATE PROBE_VERSION="0.1.1")
target_compile_definitions(authority_shell_probe_new PRIVATE PROBE_VERSION="0.2.0")

tolvan_gtest(NAME authority_real
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shell_restart.cpp
  AREA authority KIND real TIMEOUT 180 SERIAL)
add_dependencies(authority_real authority_shell_probe_old authority_shell_probe_new)
target_compile_definitions(authority_real PRIVATE
  SHELL_PROBE_OLD="$<TARGET_FILE:authority_shell_probe_old>"
  SHELL_PROBE_NEW="$<TARGET_FILE:authority_shell_probe_new>")

# The program itself, driven through WebKitWebDriver; it builds a tray, so it
# runs alone like the shell's own program tests.
tolvan_gtest(NAME authority_real_program
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_program_update.cpp
  AREA authority KIND real TIMEOUT 180 SERIAL)
add_dependencies(authority_real_program tolvan-meet authority_shell_probe_new)
target_compile_definitions(authority_real_program PRIVATE
  TOLVAN_MEET_BINARY="$<TARGET_FILE:tolvan-meet>"
  SHELL_PROBE_NEW="$<TARGET_FILE:authority_shell_probe_new>")
