# suite_install_library(TARGET VERSION_FUNCTION name [DEPENDS lib...])
# What every library of the suite gets: a version header (TARGET_version.h,
# with TARGET_VERSION_* macros, included by the library's main header) and a
# run-time version function, installed with the library; an export of the
# library as the imported target TARGET::TARGET with a package configuration
# (find_package(TARGET)) that finds the suite libraries it depends on; and
# its pkg-config file from cmake/library.pc.in (PC_DESCRIPTION and
# PC_REQUIRES set by the caller). It also gives the library the suite's
# symbol visibility (suite_library_visibility below).
include(CMakePackageConfigHelpers)

# suite_library_visibility(TARGET)
# A library exports only what its public headers declare: it is compiled with
# hidden visibility and its headers mark their declarations default
# (#pragma GCC visibility push(default)), so internal helpers, module
# registrations and C++ internals stay inside it. A shared library also binds
# its own calls inside itself (-Bsymbolic-functions), so a program's function
# of the same name cannot take the place of the library's; the few exported
# variables do the same through hidden twins (see TARGET_DATA in
# version.h.in). Template instances of the standard library, which libstdc++
# marks default whatever they are instantiated with, are kept local by
# cmake/library.map. TARGET_BUILDING is defined while the library's own
# sources are compiled. A shared library also gets TARGET_internals for its
# unit tests (below).
function(suite_library_visibility target)
  string(TOUPPER ${target} upper)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE ${upper}_BUILDING)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(map ${CMAKE_SOURCE_DIR}/cmake/library.map)
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions -Wl,--exclude-libs,ALL
      -Wl,--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    suite_library_internals(${target})
  endif()
endfunction()

# suite_library_internals(TARGET)
# TARGET_internals: the objects of the shared library TARGET, linked straight
# into whatever uses it, with everything the library itself links. Unit tests
# that reach the library's inside (its hidden helpers, internal headers) link
# this instead of TARGET: nothing is compiled twice and nothing internal is
# exported for them. A program must not link both.
function(suite_library_internals target)
  add_library(${target}_internals INTERFACE)
  target_sources(${target}_internals INTERFACE $<TARGET_OBJECTS:${target}>)
  target_include_directories(${target}_internals INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_link_libraries(${target}_internals INTERFACE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
endfunction()

# suite_static_twin(TARGET)
# TARGET_static: the objects TARGET is built from (nothing compiled twice),
# as an archive a program links into itself, so that starting it loads no
# library of the suite. It links what TARGET links, each suite library that
# has a twin by its twin, so a program that links twins only holds one copy of
# each library, and each system library by its archive where the system has
# one (suite_static_system_libs, cmake/SuiteLinking.cmake). TARGET_STATIC is
# defined for the program, which then reads the library's variables as its own
# (TARGET_DATA in version.h.in). Every shared library of the suite gets its
# twin from suite_install_library; a static library that links one
# (plover_filter, a tool's pieces) calls this itself, after the libraries it
# links. Only the shared libraries are installed: the twins serve the suite's
# own programs.
function(suite_static_twin target)
  string(TOUPPER ${target} upper)
  add_library(${target}_static STATIC $<TARGET_OBJECTS:${target}>)
  set_target_properties(${target}_static PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${target}_static INTERFACE $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target}_static INTERFACE ${upper}_STATIC
    $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs)
    foreach(lib ${libs})
      if(TARGET ${lib}_static)
        set(lib ${lib}_static)
      else()
        suite_static_system_libs(lib ${lib})
      endif()
      target_link_libraries(${target}_static PUBLIC ${lib})
    endforeach()
  endif()
endfunction()

function(suite_install_library target)
  cmake_parse_arguments(L "" "VERSION_FUNCTION" "DEPENDS" ${ARGN})
  set(SUITE_LIB ${target})
  string(TOUPPER ${target} SUITE_LIB_UPPER)
  set(SUITE_VERSION_FUNCTION ${L_VERSION_FUNCTION})
  set(SUITE_LIB_DEPENDS ${L_DEPENDS})
  suite_library_visibility(${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(SUITE_LIB_SHARED 1)
  else()
    set(SUITE_LIB_SHARED 0)
  endif()
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/version)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${gen}/${target}_version.h @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.c.in ${gen}/${target}_version.c @ONLY)
  target_sources(${target} PRIVATE ${gen}/${target}_version.c)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${gen}>)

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

  if(SUITE_LIB_SHARED)
    suite_static_twin(${target})
  endif()

  set(PC_NAME ${target})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
