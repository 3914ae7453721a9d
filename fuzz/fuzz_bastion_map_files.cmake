# The readers of bastion's map files and flow-line streams, fed arbitrary files.
if(TARGET bastion)
  suite_add_fuzz(fuzz_bastion_map_files
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bastion_map_files.cc
    LIBS plover ravelin_flows suite_cli
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/bastion_map_files)
  target_sources(fuzz_bastion_map_files PRIVATE ${CMAKE_SOURCE_DIR}/ravelin/tools/bastion/map_files.cc
    ${CMAKE_SOURCE_DIR}/ravelin/tools/bastion/workers.cc)
  target_include_directories(fuzz_bastion_map_files PRIVATE ${CMAKE_SOURCE_DIR}/ravelin/tools/bastion)
endif()
