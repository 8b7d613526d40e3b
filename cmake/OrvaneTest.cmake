# orvane_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [CLI])
# One GoogleTest executable per call; each test case becomes a CTest test. CLI: the test runs
# the built `orvane` binary, found at ORVANE_CLI_PATH.
function(orvane_add_test name)
  cmake_parse_arguments(T "CLI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
  target_link_libraries(${name} PRIVATE orvane_test_support)
  if(T_CLI)
    target_compile_definitions(${name} PRIVATE ORVANE_CLI_PATH="$<TARGET_FILE:orvane>")
    add_dependencies(${name} orvane)
  endif()
  target_compile_definitions(${name} PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             ORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # The host keeps virtual drives in the user's state folder; tests that forget to point it
  # elsewhere must not leave drives in the home of whoever runs them.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${T_LABELS}"
                       ENVIRONMENT "XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state")
endfunction()
