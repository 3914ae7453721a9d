# cpp_anonymize in addresses per second, and murrow on the benchmark trace
# against its plain copy.
if(TARGET murrow_anon AND TARGET murrow)
  add_executable(bench_murrow_cpp ${CMAKE_CURRENT_SOURCE_DIR}/murrow_cpp.cc ${CMAKE_CURRENT_SOURCE_DIR}/gen_trace.cc)
  target_compile_definitions(bench_murrow_cpp PRIVATE GEN_TRACE_NO_MAIN)
  target_link_libraries(bench_murrow_cpp PRIVATE murrow_anon plover fennel benchmark::benchmark)
  add_dependencies(bench_murrow_cpp murrow)
endif()
