# Network tests against the shared fake on 127.0.0.1. The keyring test needs the
# test session's D-Bus and gnome-keyring (scripts/with-test-env).
set(NETWORK_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/network_test_support.cpp)
file(GLOB NETWORK_INTEGRATION_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.cpp)
list(REMOVE_ITEM NETWORK_INTEGRATION_TESTS ${CMAKE_CURRENT_LIST_DIR}/test_keyring_restart.cpp)
foreach(src ${NETWORK_INTEGRATION_TESTS})
  get_filename_component(name ${src} NAME_WE)
  tolvan_gtest(NAME network_${name} SOURCES ${src} ${NETWORK_TEST_SUPPORT} AREA network KIND integration)
endforeach()
tolvan_gtest(NAME network_keyring_restart SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyring_restart.cpp
             AREA network KIND real TIMEOUT 60)
