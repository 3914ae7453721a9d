# Whole programs against their baselines (igzip -dc, a bare fread loop), as
# ratios of paired runs.
if(TARGET fennelcat AND TARGET bastion)
  add_executable(fread_loop ${CMAKE_CURRENT_SOURCE_DIR}/fread_loop.cc)
  add_executable(bench_baselines ${CMAKE_CURRENT_SOURCE_DIR}/baselines.cc)
  target_link_libraries(bench_baselines PRIVATE plover)
  add_dependencies(bench_baselines fennelcat bastion fread_loop)
endif()
