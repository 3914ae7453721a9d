if(TARGET fennel)
  suite_add_fuzz(fuzz_fennel_lz4 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fennel_lz4.cc LIBS fennel
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fennel_lz4)
endif()
