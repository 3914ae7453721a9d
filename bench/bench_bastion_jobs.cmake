# bastion -j 2, 4 and 8 against -j 1 on one trace (the million-packet trace
# and a trace of over 4 GB made from it), as ratios of paired runs, after a
# check that the output is that of -j 1 byte for byte.
if(TARGET bastion)
  add_executable(bench_bastion_jobs ${CMAKE_CURRENT_SOURCE_DIR}/bastion_jobs.cc)
  target_link_libraries(bench_bastion_jobs PRIVATE plover)
  add_dependencies(bench_bastion_jobs bastion)
endif()
