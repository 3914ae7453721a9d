# Golden tests: one case per line of a manifest,
#   name <TAB> expected exit status <TAB> command line
# where the command line may use @BIN@ (the build's bin folder) and @SRC@ (the
# source tree). The expected standard output is <name>.out beside the
# manifest, and the expected standard error <name>.err when that file exists.
# scripts/golden-regen rewrites the expected files when a change is meant.
function(suite_add_golden manifest)
  if(NOT BUILD_TESTING)
    return()
  endif()
  get_filename_component(dir ${manifest} DIRECTORY)
  get_filename_component(suite ${manifest} NAME_WE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  # a command line may hold ";", which a CMake list would cut: it stands as
  # an unused control character until the line is split
  string(ASCII 31 unit)
  file(READ ${manifest} text)
  string(REPLACE ";" "${unit}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([^\t]+)\t([^\t]+)\t(.+)$")
      message(FATAL_ERROR "${manifest}: not name, status and command: ${line}")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(status ${CMAKE_MATCH_2})
    string(REPLACE "${unit}" ";" command "${CMAKE_MATCH_3}")
    add_test(NAME golden.${suite}.${name}
      COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/golden-check ${dir}/${name} ${status}
              ${CMAKE_BINARY_DIR}/bin ${CMAKE_SOURCE_DIR} "${command}"
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  endforeach()
endfunction()
