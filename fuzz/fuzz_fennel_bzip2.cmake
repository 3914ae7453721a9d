if(TARGET fennel)
  suite_add_fuzz(fuzz_fennel_bzip2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fennel_bzip2.cc LIBS fennel
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fennel_bzip2)
endif()
