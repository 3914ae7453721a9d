# How the suite's programs are linked so that they start nearly as fast as a
# program that only reads a file: the loader's work (finding each shared
# library, mapping it, binding its symbols) is most of a small run.
#
# suite_library_soname(VAR NAME [DIRS])
# VAR becomes the soname of the shared library libNAME.so that the development
# link points at (libpcap.so -> libpcap.so.0.8), for code that loads the
# library itself when first needed.
function(suite_library_soname var name dirs)
  find_library(_suite_lib_${name} NAMES lib${name}.so HINTS ${dirs} NO_CACHE)
  set(lib ${_suite_lib_${name}})
  if(NOT lib)
    message(FATAL_ERROR "lib${name}.so is not found: its development package is needed")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${lib} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT dump MATCHES "SONAME +([^ \t\r\n]+)")
    message(FATAL_ERROR "the soname of ${lib} cannot be read (${CMAKE_OBJDUMP} -p)")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  message(STATUS "lib${name} is loaded on first use as ${CMAKE_MATCH_1}")
endfunction()

# The suite's programs hold the system libraries Debian ships as archives
# (zlib, libbz2, liblzma, libzstd, liblz4, liblzo2, libcrypto): each shared one
# costs the loader a search, a mapping and its symbol bindings at every start.
# A library without an archive (libisal) stays shared. The shared libraries of
# the suite, which other programs load, keep their shared dependencies.
option(SUITE_STATIC_SYSTEM_LIBS "link the programs against the archives of the system libraries they use" ON)

# suite_static_system_libs(VAR ITEM)
# VAR becomes what a program links in place of ITEM, a system library as an
# imported target (pkg-config's or a find module's) or a path: each shared
# library of it that has an archive beside it (libz.so -> libz.a) by that
# archive, anything else as it was.
function(suite_static_system_libs var item)
  if(NOT SUITE_STATIC_SYSTEM_LIBS)
    set(${var} ${item} PARENT_SCOPE)
    return()
  endif()
  set(paths "")
  if(TARGET ${item})
    get_target_property(imported ${item} IMPORTED)
    if(NOT imported)
      set(${var} ${item} PARENT_SCOPE)
      return()
    endif()
    get_target_property(location ${item} IMPORTED_LOCATION_RELEASE)
    if(NOT location)
      get_target_property(location ${item} IMPORTED_LOCATION)
    endif()
    if(location)
      list(APPEND paths ${location})
    endif()
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND paths ${links})
    endif()
  else()
    set(paths ${item})
  endif()
  set(out "")
  set(threads OFF)
  foreach(path ${paths})
    set(archive "")
    if(path MATCHES "^(.*)\\.so$")
      set(archive "${CMAKE_MATCH_1}.a")
    endif()
    if(archive AND EXISTS "${archive}")
      list(APPEND out "${archive}")
      set(threads ON)
    else()
      list(APPEND out ${path})
    endif()
  endforeach()
  # an archive does not bring the libraries it needs itself: libcrypto and
  # the codecs with threads use the C library's threads and dlopen
  if(threads)
    list(APPEND out Threads::Threads ${CMAKE_DL_LIBS})
  endif()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# suite_program_runtime(TARGET)
# A program of the suite holds the C++ runtime too (-static-libstdc++
# -static-libgcc): libstdc++'s symbol bindings are a good share of a start.
# Not under the sanitizers, whose runtime expects to share the one libstdc++
# of the process.
function(suite_program_runtime target)
  if(SANITIZE OR FUZZ OR NOT SUITE_STATIC_SYSTEM_LIBS)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()
