# Texts through brindle: conversions, path parsing, trimming, key paths,
# copying, merging and rendering of typed values.
if(TARGET brindle)
  suite_add_fuzz(fuzz_brindle_text
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_brindle_text.cc
    LIBS brindle
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/brindle_text)
endif()
