# Compares the symbols that the shared library exports with the list kept in the tree, and fails
# the build on any difference: a symbol removed, or changed in its signature (a new mangled name),
# breaks every program linked against the library before.
#   cmake -DNM=nm -DLIBRARY=libgen_test_system.so -DSYMBOLS=gen_test_system.symbols -P this
execute_process(COMMAND ${NM} --dynamic --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} cannot list the symbols of ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(exported)
foreach(line IN LISTS lines)
  # "name type value size"; the version node itself is an absolute symbol, not an export.
  if(line MATCHES "^([^ ]+) ([A-Za-z]) " AND NOT CMAKE_MATCH_2 STREQUAL "A")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
file(STRINGS ${SYMBOLS} listed REGEX "^[^#]")
list(SORT listed)
if(NOT exported STREQUAL listed)
  set(added ${exported})
  list(REMOVE_ITEM added ${listed})
  set(removed ${listed})
  list(REMOVE_ITEM removed ${exported})
  string(REPLACE ";" "\n  " added "${added}")
  string(REPLACE ";" "\n  " removed "${removed}")
  message(FATAL_ERROR "the exported symbols of ${LIBRARY} differ from ${SYMBOLS}\n"
                      "exported but not listed:\n  ${added}\nlisted but not exported:\n  ${removed}")
endif()
