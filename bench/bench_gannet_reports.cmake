# gannet with every report module against the plain read loop, on the
# million-packet generated trace.
if(TARGET gannet)
  add_executable(bench_gannet_reports ${CMAKE_CURRENT_SOURCE_DIR}/gannet_reports.cc ${CMAKE_CURRENT_SOURCE_DIR}/gen_trace.cc)
  target_compile_definitions(bench_gannet_reports PRIVATE GEN_TRACE_NO_MAIN)
  target_link_libraries(bench_gannet_reports PRIVATE plover fennel)
  add_dependencies(bench_gannet_reports gannet)
endif()
