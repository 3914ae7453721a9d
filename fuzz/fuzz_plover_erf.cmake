# The erf trace reader of plover, fed whole files.
if(TARGET plover)
  suite_add_fuzz(fuzz_plover_erf
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_plover_erf.cc
    LIBS plover
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/plover_erf)
endif()
