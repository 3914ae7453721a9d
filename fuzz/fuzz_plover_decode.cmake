# The header decoders: first byte a link type, the rest a frame.
if(TARGET plover)
  suite_add_fuzz(fuzz_plover_decode
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_plover_decode.cc
    LIBS plover
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/plover_decode)
endif()
