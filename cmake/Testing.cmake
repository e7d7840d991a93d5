set(CASINO_NATIVE_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/native CACHE PATH
    "Native build whose casino-ops the Windows tests start as their peer")

# casino_add_test(NAME <name> SOURCES ... [LIBS ...] [WINDOWS_ONLY] [NATIVE_ONLY]
#                 [NO_GTEST_MAIN] [TIMEOUT <s>] [ENVIRONMENT k=v ...] [WRAPPER <script>])
# One test binary = one ctest entry. In the Windows build the binary runs under
# Wine through scripts/wine-exec, which refuses to run outside the harness
# (scripts/wine-test sets up the private prefix, the display and the server).
# WRAPPER names a script that gets the whole command line to run (for example to
# start a native service first and stop it afterwards). Every test sees
# CASINO_OPS (the native casino-ops binary; in the Windows build the one of
# CASINO_NATIVE_BUILD_DIR) and CASINO_SOURCE_DIR in its environment.
function(casino_add_test)
  cmake_parse_arguments(ARG "WINDOWS_ONLY;NATIVE_ONLY;NO_GTEST_MAIN" "NAME;TIMEOUT;WRAPPER"
                        "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(ARG_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  if(ARG_NATIVE_ONLY AND WIN32)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  if(ARG_NO_GTEST_MAIN)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  casino_target_defaults(${ARG_NAME})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(wrapper)
  if(ARG_WRAPPER)
    set(wrapper ${ARG_WRAPPER})
  endif()
  if(WIN32)
    add_test(NAME ${ARG_NAME}
             COMMAND ${wrapper} ${PROJECT_SOURCE_DIR}/scripts/wine-exec $<TARGET_FILE:${ARG_NAME}> --gtest_color=no
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(ops ${CASINO_NATIVE_BUILD_DIR}/tools/casino-ops/casino-ops)
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${wrapper} $<TARGET_FILE:${ARG_NAME}> WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(ops ${PROJECT_BINARY_DIR}/tools/casino-ops/casino-ops)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "CASINO_OPS=${ops};CASINO_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENVIRONMENT}")
endfunction()

# casino_add_wizard_run_test(NAME <name> SOURCES ... WRAPPER <script> [INSTALLER <target>]
#                            [TIMEOUT <s>] [ENVIRONMENT k=v ...] [DEPENDS <target> ...])
# A Windows test that drives an installer's wizard under Wine (through
# demo_wizard_remote) against the servers its WRAPPER starts on the demo
# branding's fixed ports. It sees CASINO_INSTALLER (the INSTALLER target,
# casino_install by default) and CASINO_DEMO_CASINO, is built after both, and
# holds the lock of those ports (every test that serves them takes it). TIMEOUT
# defaults to 1500 s.
function(casino_add_wizard_run_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT;WRAPPER;INSTALLER" "SOURCES;ENVIRONMENT;DEPENDS" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  if(NOT ARG_INSTALLER)
    set(ARG_INSTALLER casino_install)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1500)
  endif()
  casino_add_test(NAME ${ARG_NAME} WINDOWS_ONLY
    SOURCES ${ARG_SOURCES}
    LIBS demo_wizard_remote casino_resource_ids shell32 advapi32
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT CASINO_INSTALLER=$<TARGET_FILE:${ARG_INSTALLER}> CASINO_DEMO_CASINO=$<TARGET_FILE:demo_casino> ${ARG_ENVIRONMENT}
    WRAPPER ${ARG_WRAPPER})
  add_dependencies(${ARG_NAME} ${ARG_INSTALLER} demo_casino ${ARG_DEPENDS})
  set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK locator_port_20000)
endfunction()

# casino_add_fuzzer(NAME <name> SOURCES ... [LIBS ...]): a libFuzzer target whose
# checked-in corpus lives in fuzz/corpus/<name>/ (scripts/run-fuzzers runs it).
function(casino_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT CASINO_FUZZ)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY CASINO_FUZZERS ${ARG_NAME})
endfunction()

# casino_add_benchmark(NAME <name> SOURCES ... [LIBS ...]): a Google Benchmark
# binary, built by `make bench` and never run by the tests.
function(casino_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(WIN32 OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY CASINO_BENCHMARKS ${ARG_NAME})
endfunction()
