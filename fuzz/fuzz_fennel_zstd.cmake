if(TARGET fennel)
  suite_add_fuzz(fuzz_fennel_zstd SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fennel_zstd.cc LIBS fennel
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fennel_zstd)
endif()
