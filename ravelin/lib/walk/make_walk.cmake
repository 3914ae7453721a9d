# Writes the walk of one transport as straight-line code: every module's
# rule called directly, in walk order (priority ascending, registration
# order within one priority), each behind the condition its file states with
# RVL_SKIP_UNLESS. The registry uses it only while its map holds exactly
# these modules in this order.
#
#   cmake -DTRANSPORT=tcp -DLIST_DIR=<lib>/tcp -DOUT=<file> -P make_walk.cmake

# The module names of a registration list, following its includes.
function(read_list file out)
  file(STRINGS ${file} lines)
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*RVL_MODULE\\(([A-Za-z0-9_]+)\\)")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[ \t]*#include \"([^\"]+\\.def)\"")
      read_list(${LIST_DIR}/${CMAKE_MATCH_1} sub)
      list(APPEND names ${sub})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

read_list(${LIST_DIR}/${TRANSPORT}_modules.def modules)

# What each module file says: its registration name, its record's priority
# and match function, and the condition it is tried under.
file(GLOB sources ${LIST_DIR}/*.cc)
foreach(src IN LISTS sources)
  file(READ ${src} text)
  if(NOT text MATCHES "void register_([A-Za-z0-9_]+)\\(RVLModuleMap")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  if(NOT text MATCHES "static rvl_module_t rvl_[A-Za-z0-9_]+ = {[^}]*\"[^\"]*\",[ \t\n]*([0-9]+),[ \t\n]*([A-Za-z0-9_]+)}")
    message(FATAL_ERROR "${src}: no module record of the usual form")
  endif()
  set(prio_${name} ${CMAKE_MATCH_1})
  set(match_${name} ${CMAKE_MATCH_2})
  set(cond_${name} "")
  if(text MATCHES "\nRVL_SKIP_UNLESS\\(([^\n]*)\\);[^\n]*\n")
    set(cond_${name} "${CMAKE_MATCH_1}")
  endif()
endforeach()

# Walk order: priorities ascending, the list's order within one.
set(prios)
foreach(name IN LISTS modules)
  if(NOT DEFINED prio_${name})
    message(FATAL_ERROR "${TRANSPORT}: no module file registers ${name}")
  endif()
  list(APPEND prios ${prio_${name}})
endforeach()
list(REMOVE_DUPLICATES prios)
list(SORT prios COMPARE NATURAL)
set(walk)
foreach(p IN LISTS prios)
  foreach(name IN LISTS modules)
    if(prio_${name} EQUAL p)
      list(APPEND walk ${name})
    endif()
  endforeach()
endforeach()

set(decls "")
set(table "")
set(calls "")
set(i 0)
foreach(name IN LISTS walk)
  set(fn ${match_${name}})
  string(APPEND decls "bool ${fn}(rvl_data_t *, rvl_module_t *);\n")
  string(APPEND table "    {${fn}, ${prio_${name}}},\n")
  if(cond_${name} STREQUAL "")
    string(APPEND calls "    if (${fn}(d, m[${i}])) return m[${i}];\n")
  else()
    string(APPEND calls "    if ((${cond_${name}}) && ${fn}(d, m[${i}])) return m[${i}];\n")
  endif()
  math(EXPR i "${i} + 1")
endforeach()

set(out "// Made from ${TRANSPORT}_modules.def and the module files by make_walk.cmake.
#include \"rvl_module.h\"

using namespace ravelin;

${decls}
namespace {

const RVLCompiledWalk::Step steps[] = {
${table}};

rvl_module_t *walk(rvl_data_t *d, rvl_module_t *const *m) {
${calls}    return nullptr;
}

}  // namespace

extern const RVLCompiledWalk rvl_${TRANSPORT}_compiled_walk = {steps, ${i}, walk};
")

# rewritten only when it changes, so that an edit elsewhere in a module
# file recompiles nothing more
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE ${OUT} "${out}")
