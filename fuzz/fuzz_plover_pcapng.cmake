# The pcapng trace reader of plover, fed whole files.
if(TARGET plover)
  suite_add_fuzz(fuzz_plover_pcapng
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_plover_pcapng.cc
    LIBS plover
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/plover_pcapng)
endif()
