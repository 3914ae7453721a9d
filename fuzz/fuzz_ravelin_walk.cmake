# The guessing walk: the first bytes become an observation record, the rest a
# frame folded into it.
if(TARGET ravelin)
  suite_add_fuzz(fuzz_ravelin_walk
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ravelin_walk.cc
    LIBS ravelin
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/ravelin_walk)
endif()
