# Checks the configure-time rule for CASINO_CONTENT_PUBLIC_KEYS against a table:
# the keys casino-ops keygen prints (one, or two while a key is rotated) pass,
# anything else stops the configuration. Run: cmake -P <this file>.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ContentKeys.cmake)
set(a "822e35476d2a2fe301a8b47005c5affd440a7bbc58a3698e431d86a2cf467ae1")
set(b "0E85264DE9605F6C86CC9818C6AA7FF7BB4C21F63CB9FF432E4E7E499BF294EF")
set(failures 0)
# clang-format off
foreach(row
    "TRUE|"
    "TRUE|${a}"
    "TRUE| ${a} "
    "TRUE|${a},${b}"
    "TRUE|${a} , ${b}"
    "FALSE|abc"
    "FALSE|${a}0"
    "FALSE|${a},"
    "FALSE|${a},${b},${a}"
    "FALSE|{64}"
    "FALSE|822e35476d2a2fe301a8b47005c5affd440a7bbc58a3698e431d86a2cf467aeg")
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} expected)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${row}" ${start} -1 text)
  casino_content_keys_valid("${text}" valid)
  if(NOT valid STREQUAL expected)
    message(SEND_ERROR "'${text}': ${valid}, expected ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} content-key rows wrong")
endif()
message(STATUS "content-key setting: every row as expected")
