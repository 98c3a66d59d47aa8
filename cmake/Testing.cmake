include(GoogleTest)

# pelmar_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [RUNNER program])
# One GoogleTest program; every test case becomes a CTest test with the labels.
# RUNNER, when given, starts the program for the listing and for every test
# (pelmar_add_netns_test below).
function(pelmar_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RUNNER" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/private_runtime_dir.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  pelmar_warnings(${name})
  if(T_RUNNER)
    # gtest_discover_tests starts the listing and each test through this
    # property (CMake 3.25 has no TEST_LAUNCHER yet).
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_RUNNER}")
  endif()
  # The labels are set once the tests are listed, by a script of their own:
  # through PROPERTIES a second label would be read as a property name, and
  # the time-out and the environment after it would be lost.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "PELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_script}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()

# pelmar_add_netns_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest program whose tests use the simulated network (UDP broadcasts,
# connections to virtual network devices): each test runs in a network
# namespace of its own holding only loopback (pelmar-netns-run), so fixed
# ports never clash and no packet leaves the machine. Labelled netns besides
# the given labels; where no namespace can be made the tests are skipped with
# the reason, never run outside one. Fixtures call
# PELMAR_SKIP_WITHOUT_PRIVATE_NETWORK() (tests/support/private_network_guard.h)
# so that a program started by hand skips too.
function(pelmar_add_netns_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  pelmar_add_test(${name}
    SOURCES ${T_SOURCES}
    LIBS ${T_LIBS} pelmar_private_network
    LABELS netns ${T_LABELS}
    TIMEOUT ${T_TIMEOUT}
    RUNNER $<TARGET_FILE:pelmar_netns_run>)
  add_dependencies(${name} pelmar_netns_run)
endfunction()
