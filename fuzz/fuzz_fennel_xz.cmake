if(TARGET fennel)
  suite_add_fuzz(fuzz_fennel_xz SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fennel_xz.cc LIBS fennel
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fennel_xz)
endif()
