# The real whisper.cpp on espeak-ng speech, with a generated random-weight
# model. Serial: whisper's OpenMP threads spin while they wait, and beside other
# busy tests that turns a fraction of a second into many.
tolvan_gtest(NAME transcription_integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_transcribe_local.cpp
  AREA transcription KIND integration TIMEOUT 300 SERIAL)
