if(TARGET fennel)
  suite_add_fuzz(fuzz_fennel_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fennel_read.cc LIBS fennel
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fennel_read)
endif()
