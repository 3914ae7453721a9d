if(TARGET fennel)
  suite_add_fuzz(fuzz_fennel_gzip SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fennel_gzip.cc LIBS fennel
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fennel_gzip)
endif()
