if(TARGET fennel)
  suite_add_fuzz(fuzz_fennel_lzo SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fennel_lzo.cc LIBS fennel
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fennel_lzo)
endif()
