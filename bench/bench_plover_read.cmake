# gen_trace (large realistic benchmark traces) and the reading benchmark of
# plover against libpcap and zlib on the same files.
if(TARGET plover)
  pkg_check_modules(PLOVER_BENCH_DEPS REQUIRED IMPORTED_TARGET libpcap zlib)
  add_executable(gen_trace ${CMAKE_CURRENT_SOURCE_DIR}/gen_trace.cc)
  target_link_libraries(gen_trace PRIVATE fennel)
  add_executable(bench_plover_read ${CMAKE_CURRENT_SOURCE_DIR}/plover_read.cc ${CMAKE_CURRENT_SOURCE_DIR}/gen_trace.cc)
  target_compile_definitions(bench_plover_read PRIVATE GEN_TRACE_NO_MAIN)
  target_link_libraries(bench_plover_read PRIVATE plover fennel benchmark::benchmark PkgConfig::PLOVER_BENCH_DEPS)
endif()
