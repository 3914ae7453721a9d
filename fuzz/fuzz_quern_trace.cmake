if(TARGET quern AND TARGET quern_testhost)
  suite_add_fuzz(fuzz_quern_trace
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_quern_trace.cc
    LIBS quern quern_testhost
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/quern_trace)
endif()
