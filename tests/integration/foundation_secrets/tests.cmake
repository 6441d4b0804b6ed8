# The keyring probe runs libsecret in a process of its own, on whatever session
# bus a test hands it.
add_executable(foundation_secrets_probe ${CMAKE_CURRENT_LIST_DIR}/secrets_probe.cpp)
target_compile_options(foundation_secrets_probe PRIVATE ${TOLVAN_WARNINGS})
target_link_libraries(foundation_secrets_probe PRIVATE tolvan_core)

tolvan_gtest(NAME foundation_secrets_real
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_libsecret_store.cpp
  AREA foundation KIND real TIMEOUT 60)
add_dependencies(foundation_secrets_real foundation_secrets_probe)
target_compile_definitions(foundation_secrets_real PRIVATE
  TOLVAN_SECRETS_PROBE="$<TARGET_FILE:foundation_secrets_probe>")
