# The anonymiser's per-packet rewrite (murrow), fed arbitrary frames.
if(TARGET murrow_anon)
  suite_add_fuzz(fuzz_murrow
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_murrow.cc
    LIBS murrow_anon
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/murrow)
endif()
