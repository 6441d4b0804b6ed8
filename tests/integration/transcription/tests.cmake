# The real whisper.cpp on espeak-ng speech, with a generated random-weight
# model. whisper's OpenMP threads spin while they wait by default; beside other
# busy tests that turns a fraction of a second into many, so they sleep instead.
tolvan_gtest(NAME transcription_integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_transcribe_local.cpp
  AREA transcription KIND integration TIMEOUT 300 ENV OMP_WAIT_POLICY=PASSIVE)
# The model repository and meetings routes of the shared fake, and the two
# network requests of transcription against them.
tolvan_gtest(NAME transcription_services
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fake_services.cpp ${CMAKE_CURRENT_LIST_DIR}/test_model_download.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_transcribe_remote.cpp
  AREA transcription KIND integration)
