# The Python module's iteration against bastion, on the million-packet trace.
if(TARGET ravelin_python)
  add_executable(bench_python_flows ${CMAKE_CURRENT_SOURCE_DIR}/python_flows.cc ${CMAKE_CURRENT_SOURCE_DIR}/gen_trace.cc)
  target_compile_definitions(bench_python_flows PRIVATE GEN_TRACE_NO_MAIN BENCH_PYTHON="${SUITE_PYTHON}"
    BENCH_PYTHON_PATH="$<TARGET_FILE_DIR:ravelin_python>")
  target_link_libraries(bench_python_flows PRIVATE plover fennel)
  add_dependencies(bench_python_flows bastion ravelin_python)
endif()
