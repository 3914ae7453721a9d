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
