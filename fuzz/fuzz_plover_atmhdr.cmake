# The atmhdr trace reader of plover, fed whole files.
if(TARGET plover)
  suite_add_fuzz(fuzz_plover_atmhdr
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_plover_atmhdr.cc
    LIBS plover
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/plover_atmhdr)
endif()
