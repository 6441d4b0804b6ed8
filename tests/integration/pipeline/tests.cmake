# Whole pipeline runs and the upload against the shared fake services, with the
# real whisper.cpp on a generated model (its OpenMP threads sleep while they
# wait, as in the transcription tests).
tolvan_gtest(NAME pipeline_integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/world.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_upload.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_pipeline.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_recovery.cpp
  AREA pipeline KIND integration TIMEOUT 300 ENV OMP_WAIT_POLICY=PASSIVE)
