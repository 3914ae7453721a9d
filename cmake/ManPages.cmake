# A man page and a bash completion script for every program, made at build
# time from the program's own --help (and --version) text: the man page by
# help2man with the short description and examples of docs/man/PROGRAM.h2m,
# the completion by scripts/make-completion. Installed under share/man/man1
# and share/bash-completion/completions.
find_program(HELP2MAN help2man)
find_package(Python3 COMPONENTS Interpreter)
if(NOT HELP2MAN)
  message(WARNING "help2man not found: no man pages (scripts/install-deps installs it)")
endif()

function(suite_add_program_docs program)
  # a program is a target, or a script that its folder made and named with
  # the global property SUITE_SCRIPT_<program>
  get_property(script GLOBAL PROPERTY SUITE_SCRIPT_${program})
  if(TARGET ${program})
    set(exe $<TARGET_FILE:${program}>)
    set(dep ${program})
  elseif(script)
    set(exe ${script})
    set(dep ${script})
  else()
    return()
  endif()
  set(outputs "")
  if(HELP2MAN)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    set(include ${CMAKE_SOURCE_DIR}/docs/man/${program}.h2m)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      # the program reads no input while it describes itself
      COMMAND sh -c "\"$1\" --no-info --include=\"$2\" --output=\"$3\" \"$4\" </dev/null" sh
              ${HELP2MAN} ${include} ${page} ${exe}
      DEPENDS ${dep} ${include}
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND outputs ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  if(Python3_Interpreter_FOUND)
    set(completion ${CMAKE_BINARY_DIR}/completions/${program})
    add_custom_command(OUTPUT ${completion}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completions
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make-completion
              ${exe} ${program} ${completion}
      DEPENDS ${dep} ${CMAKE_SOURCE_DIR}/scripts/make-completion
      COMMENT "Bash completion of ${program}"
      VERBATIM)
    list(APPEND outputs ${completion})
    install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
  if(outputs)
    add_custom_target(${program}_docs ALL DEPENDS ${outputs})
  endif()
endfunction()
