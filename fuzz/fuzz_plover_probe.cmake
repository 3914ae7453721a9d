# Unnamed trace files through plover: probes, readers and decompressors.
if(TARGET plover)
  suite_add_fuzz(fuzz_plover_probe
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_plover_probe.cc
    LIBS plover
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/plover_probe)
endif()
