# Writes the walk of one transport as straight-line code: every module's
# rule called directly, in walk order (priority ascending, registration
# order within one priority), each behind the condition its file states with
# RVL_SKIP_UNLESS. The parts of conditions that test a port, a first byte or
# a length become one lookup per record (below), so that a run of modules
# none of whose keys the record holds is passed over at once. The registry
# uses the walk only while its map holds exactly these modules in this order.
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

# A condition is split at its top-level "&&". A part that is one key test
# or several joined by "||" (port_is(d, P), leads_with(d, B), length_is(d, L)
# of the shared vocabulary) is answered by lookups made once per record: each
# such module has a bit, set in the table entry of every key value that lets
# it run, and the walk tests its bit. The other parts are tested in place.
set(key_atom "^[ \t]*(port_is|leads_with|length_is)\\(d, ([^()]+)\\)[ \t]*$")
function(split_condition cond out_key out_rest)
  set(key "")
  set(rest "")
  string(REPLACE "&&" ";" parts "${cond}")
  foreach(part IN LISTS parts)
    string(REGEX REPLACE "[^(]" "" opens "${part}")
    string(REGEX REPLACE "[^)]" "" closes "${part}")
    string(LENGTH "${opens}" no)
    string(LENGTH "${closes}" nc)
    if(NOT no EQUAL nc)
      # an "&&" inside parentheses: the whole condition stays in place
      set(${out_key} "" PARENT_SCOPE)
      set(${out_rest} "${cond}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  foreach(part IN LISTS parts)
    string(STRIP "${part}" part)
    if(part MATCHES "^\\((.*)\\)$")
      set(inner "${CMAKE_MATCH_1}")
    else()
      set(inner "${part}")
    endif()
    string(REPLACE "||" ";" atoms "${inner}")
    set(all_keys TRUE)
    set(found "")
    foreach(atom IN LISTS atoms)
      if(atom MATCHES "${key_atom}")
        list(APPEND found "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
      else()
        set(all_keys FALSE)
      endif()
    endforeach()
    if(all_keys AND key STREQUAL "")
      string(REPLACE ";" "|" key "${found}")
    else()
      if(rest STREQUAL "")
        set(rest "${part}")
      else()
        set(rest "${rest} && ${part}")
      endif()
    endif()
  endforeach()
  set(${out_key} "${key}" PARENT_SCOPE)
  set(${out_rest} "${rest}" PARENT_SCOPE)
endfunction()

set(decls "")
set(table "")
set(keys "")
set(i 0)
set(bits 0)
set(nkeys 0)
# step by step: the call, the bit it waits for (or -1)
set(step_calls)
foreach(name IN LISTS walk)
  set(fn ${match_${name}})
  string(APPEND decls "bool ${fn}(rvl_data_t *, rvl_module_t *);\n")
  string(APPEND table "    {${fn}, ${prio_${name}}},\n")
  set(key "")
  set(rest "${cond_${name}}")
  if(NOT rest STREQUAL "")
    split_condition("${cond_${name}}" key rest)
  endif()
  if(rest STREQUAL "")
    set(call_${i} "${fn}(d, m[${i}])")
  else()
    set(call_${i} "(${rest}) && ${fn}(d, m[${i}])")
  endif()
  set(bit_${i} -1)
  if(NOT key STREQUAL "")
    set(bit_${i} ${bits})
    string(REPLACE "|" ";" key "${key}")
    list(LENGTH key n)
    math(EXPR last "${n} - 1")
    foreach(k RANGE 0 ${last} 2)
      math(EXPR v "${k} + 1")
      list(GET key ${k} kind)
      list(GET key ${v} value)
      string(APPEND keys "    {RVLKeyKind::${kind}, ${bits}, ${value}},\n")
      math(EXPR nkeys "${nkeys} + 1")
    endforeach()
    math(EXPR bits "${bits} + 1")
  endif()
  math(EXPR i "${i} + 1")
endforeach()
math(EXPR words "(${bits} + 63) / 64")
if(words EQUAL 0)
  set(words 1)
  # an array is never empty; this entry is not counted and sets no bit a
  # step tests
  set(keys "    {RVLKeyKind::port_is, 0, 0},\n")
endif()

# The calls in walk order; a run of keyed modules in one word of bits is
# entered only when one of their bits is set.
set(calls "")
set(j 0)
while(j LESS i)
  if(bit_${j} EQUAL -1)
    string(APPEND calls "    if (${call_${j}}) return m[${j}];\n")
    math(EXPR j "${j} + 1")
    continue()
  endif()
  math(EXPR w "${bit_${j}} / 64")
  set(run_end ${j})
  while(run_end LESS i)
    if(bit_${run_end} EQUAL -1)
      break()
    endif()
    math(EXPR w2 "${bit_${run_end}} / 64")
    if(NOT w2 EQUAL w)
      break()
    endif()
    math(EXPR run_end "${run_end} + 1")
  endwhile()
  math(EXPR run_len "${run_end} - ${j}")
  set(indent "    ")
  if(run_len GREATER 1)
    math(EXPR lo "${bit_${j}} % 64")
    math(EXPR hi_step "${run_end} - 1")
    math(EXPR hi "${bit_${hi_step}} % 64")
    string(APPEND calls "    if (live.run(${w}, ${lo}, ${hi})) {\n")
    set(indent "        ")
  endif()
  while(j LESS run_end)
    string(APPEND calls "${indent}if (live.has(${bit_${j}}) && ${call_${j}}) return m[${j}];\n")
    math(EXPR j "${j} + 1")
  endwhile()
  if(run_len GREATER 1)
    string(APPEND calls "    }\n")
  endif()
endwhile()

set(out "// Made from ${TRANSPORT}_modules.def and the module files by make_walk.cmake.
#include \"rvl_module.h\"

using namespace ravelin;

${decls}
namespace {

const RVLCompiledWalk::Step steps[] = {
${table}};

// Which modules each key value lets run.
const RVLKey keys[] = {
${keys}};

RVLKeyTables<${words}> tables;

void prepare() { tables.build(keys, ${nkeys}); }

rvl_module_t *walk(rvl_data_t *d, rvl_module_t *const *m) {
    const RVLLive<${words}> live = tables.live(d);
${calls}    return nullptr;
}

}  // namespace

extern const RVLCompiledWalk rvl_${TRANSPORT}_compiled_walk = {steps, ${i}, walk, prepare, keys, ${nkeys}, ${bits}};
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
