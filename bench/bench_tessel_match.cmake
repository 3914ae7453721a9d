# tsl_match_packet_to_flow with many live flows.
if(TARGET tessel)
  add_executable(bench_tessel_match ${CMAKE_CURRENT_SOURCE_DIR}/tessel_match.cc)
  target_link_libraries(bench_tessel_match PRIVATE tessel benchmark::benchmark)
endif()
