# bastion-cluster against bastion on eight compressed files, and on one plain
# trace of 4 GB read in ranges (a Python program:
# it drives the cluster runs).
if(TARGET bastion AND SUITE_CLUSTER_PYTHON)
  set(SUITE_PYTHON ${SUITE_CLUSTER_PYTHON})
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/bastion_cluster.py ${CMAKE_BINARY_DIR}/bin/bench_bastion_cluster @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
