# gannet's report modules: a link type, direction, time and capture
# statistics, then a frame; every report is written now and then.
if(TARGET gannet_reports)
  suite_add_fuzz(fuzz_gannet_reports
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_gannet_reports.cc
    LIBS gannet_reports plover
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/gannet_reports)
endif()
