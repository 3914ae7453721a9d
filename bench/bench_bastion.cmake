# bastion end to end against the plain read loop, on generated traces.
if(TARGET ravelin AND TARGET tessel)
  add_executable(bench_bastion ${CMAKE_CURRENT_SOURCE_DIR}/bastion_run.cc ${CMAKE_CURRENT_SOURCE_DIR}/gen_trace.cc)
  target_compile_definitions(bench_bastion PRIVATE GEN_TRACE_NO_MAIN)
  target_link_libraries(bench_bastion PRIVATE plover fennel)
  add_dependencies(bench_bastion bastion)
endif()
