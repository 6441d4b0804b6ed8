# The recording commands on the scripted audio backend and the in-memory shell.
foreach(name test_start_args test_recording_commands)
  tolvan_gtest(NAME recording_${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp AREA recording KIND unit)
endforeach()
