# The guide docs/mavstorage.md against the program's own help, which is where each command's
# options, output fields and exit codes are written: the guide's "$ mavstorage --help" block
# must be that output exactly, every command must have a section headed by its usage line, and
# no section may be headed by a usage line that no command has any more.
#   cmake -DMAVSTORAGE=<program> -DGUIDE=<docs/mavstorage.md> -P MavstorageGuide.cmake

cmake_minimum_required(VERSION 3.25)

foreach(input MAVSTORAGE GUIDE)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()

# Text made safe for CMake lists: brackets, semicolons and backslashes in help text would
# split or join list items.
function(mav_escape text out)
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(mav_unescape text out)
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "<open>" "[" text "${text}")
  string(REPLACE "<close>" "]" text "${text}")
  string(REPLACE "<backslash>" "\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(mav_lines text out)
  mav_escape("${text}" text)
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(mav_run out)
  execute_process(COMMAND ${MAVSTORAGE} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "mavstorage ${ARGN} exited ${code}: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${GUIDE}" guide)
mav_run(overview --help)

# The overview block: a fenced block whose first line is "$ mavstorage --help".
set(opening "```\n$ mavstorage --help\n")
string(FIND "${guide}" "${opening}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${GUIDE} has no block starting with '$ mavstorage --help'")
endif()
string(LENGTH "${opening}" skip)
math(EXPR start "${start} + ${skip}")
string(SUBSTRING "${guide}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL overview)
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/mavstorage-help.txt" "${overview}")
  message(FATAL_ERROR "the '$ mavstorage --help' block of ${GUIDE} is not the program's output; "
                      "it is in ${CMAKE_CURRENT_BINARY_DIR}/mavstorage-help.txt")
endif()

# The command names, from the overview's list: "  reg query   show ...".
set(names "")
set(listing FALSE)
mav_lines("${overview}" lines)
foreach(line IN LISTS lines)
  if(line STREQUAL "Commands:")
    set(listing TRUE)
  elseif(listing AND line MATCHES "^  ([a-z-]+( [a-z-]+)?)  +[^ ]")
    list(APPEND names "${CMAKE_MATCH_1}")
  elseif(listing)
    break()
  endif()
endforeach()
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "mavstorage --help lists no commands")
endif()

# The guide's headings, split at ", " where one section covers two commands.
set(headings "")
mav_lines("${guide}" lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^#+ (.+)$")
    string(REPLACE ", " ";" parts "${CMAKE_MATCH_1}")
    list(APPEND headings ${parts})
  endif()
endforeach()

# Each command's usage line, its continuation lines joined with single blanks.
set(synopses "")
set(firstWords "")
foreach(name IN LISTS names)
  string(REPLACE " " ";" words "${name}")
  list(GET words 0 first)
  list(APPEND firstWords "${first}")
  mav_run(help help ${words})
  string(FIND "${help}" "\n\n" cut)
  string(SUBSTRING "${help}" 0 ${cut} usage)
  string(REGEX REPLACE "^usage: mavstorage " "" usage "${usage}")
  string(REGEX REPLACE "[ \n]+" " " usage "${usage}")
  mav_escape("${usage}" usage)
  list(APPEND synopses "${usage}")
  if(NOT usage IN_LIST headings)
    mav_unescape("${usage}" shown)
    message(SEND_ERROR "${GUIDE} has no section headed '${shown}' (mavstorage ${name} --help)")
  endif()
endforeach()

# A heading that starts with a command's first word is a group ("## reg") or a usage line.
foreach(heading IN LISTS headings)
  string(REGEX MATCH "^[^ ]+" first "${heading}")
  if(first IN_LIST firstWords AND NOT heading STREQUAL first AND NOT heading IN_LIST synopses)
    mav_unescape("${heading}" shown)
    message(SEND_ERROR "${GUIDE} has a section '${shown}' that is no command's usage line")
  endif()
endforeach()
