# rvl_update_data per packet and rvl_guess_protocol per flow.
if(TARGET ravelin)
  add_executable(bench_ravelin_core ${CMAKE_CURRENT_SOURCE_DIR}/ravelin_core.cc)
  target_link_libraries(bench_ravelin_core PRIVATE ravelin benchmark::benchmark)
endif()
