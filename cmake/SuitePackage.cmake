# suite_install_library(TARGET VERSION_FUNCTION name [DEPENDS lib...])
# What every library of the suite gets: a version header (TARGET_version.h,
# with TARGET_VERSION_* macros, included by the library's main header) and a
# run-time version function, installed with the library; an export of the
# library as the imported target TARGET::TARGET with a package configuration
# (find_package(TARGET)) that finds the suite libraries it depends on; and
# its pkg-config file from cmake/library.pc.in (PC_DESCRIPTION and
# PC_REQUIRES set by the caller).
include(CMakePackageConfigHelpers)

function(suite_install_library target)
  cmake_parse_arguments(L "" "VERSION_FUNCTION" "DEPENDS" ${ARGN})
  set(SUITE_LIB ${target})
  string(TOUPPER ${target} SUITE_LIB_UPPER)
  set(SUITE_VERSION_FUNCTION ${L_VERSION_FUNCTION})
  set(SUITE_LIB_DEPENDS ${L_DEPENDS})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/version)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${gen}/${target}_version.h @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.c.in ${gen}/${target}_version.c @ONLY)
  target_sources(${target} PRIVATE ${gen}/${target}_version.c)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${gen}>)

  get_target_property(type ${target} TYPE)
  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${gen}/${target}_version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${target})
  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  install(EXPORT ${target}Targets NAMESPACE ${target}:: DESTINATION ${cmakedir})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake INSTALL_DESTINATION ${cmakedir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    DESTINATION ${cmakedir})

  set(PC_NAME ${target})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
