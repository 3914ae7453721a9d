# The calculators' input: the first byte switches the trace, the rest is standard input.
if(TARGET calc_sumpter_core)
  suite_add_fuzz(fuzz_calc_sumpter
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_calc_sumpter.cc
    LIBS calc_sumpter_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/calc_sumpter)
endif()
