# The calculators' input: a buffer read as standard input.
if(TARGET calc_reckoner_core)
  suite_add_fuzz(fuzz_calc_reckoner
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_calc_reckoner.cc
    LIBS calc_reckoner_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/calc_reckoner)
endif()
