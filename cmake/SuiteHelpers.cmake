# Small helpers shared by every folder of the suite.

# suite_add_gtest(NAME SOURCES file... LIBS lib...)
# One GoogleTest executable; every TEST becomes its own CTest test.
function(suite_add_gtest name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "WORKING_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  # Tests find the source tree and the build through SUITE_SOURCE_DIR and
  # SUITE_BINARY_DIR when those are set, else through the folders compiled in.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${T_WORKING_DIRECTORY}
    DISCOVERY_TIMEOUT 60)
endfunction()

# suite_add_fuzz(NAME SOURCE file LIBS lib... CORPUS dir)
# A libFuzzer target. With FUZZ=ON it links libFuzzer; otherwise it links a
# small main that replays every file of its committed corpus, and CTest runs
# that replay (under the sanitizers when SANITIZE=ON).
function(suite_add_fuzz name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${F_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cc)
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # a float cast out of range in the target itself would be reported as if
  # it were the product's
  if(SANITIZE OR FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT FUZZ AND BUILD_TESTING AND F_CORPUS)
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${F_CORPUS})
  endif()
endfunction()
