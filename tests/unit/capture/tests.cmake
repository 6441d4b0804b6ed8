# The capture's own code on the scripted audio backend: writer and level
# cells, microphone and system-audio streams, the capture thread.
foreach(name test_writer test_mic_system test_capture)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
    tolvan_gtest(NAME capture_${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp AREA capture KIND unit)
  endif()
endforeach()
