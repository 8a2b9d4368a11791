# Writes help2man's include file for mavstorage: the fixed sections of packaging/mavstorage.h2m
# and a COMMANDS section with each command's own --help, as the tool prints it.
#   cmake -DTOOL=<mavstorage> -DSECTIONS=<mavstorage.h2m> -DOUTPUT=<file> -P ManPageCommands.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE overview RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed: ${result}")
endif()

# The command list runs from "Commands:" to the first empty line; a name is one or two words
# followed by two spaces and its summary.
string(REGEX REPLACE "^.*\nCommands:\n" "" list "${overview}")
string(REGEX REPLACE "\n\n.*$" "" list "${list}")
string(REPLACE "\n" ";" lines "${list}")

file(READ ${SECTIONS} text)
string(APPEND text "\n[COMMANDS]\n")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^  ([a-z][a-z0-9-]*( [a-z][a-z0-9-]*)?)  ")
    message(FATAL_ERROR "not a command line in the overview of ${TOOL}: '${line}'")
  endif()
  set(command "${CMAKE_MATCH_1}")
  separate_arguments(words UNIX_COMMAND "${command}")
  execute_process(COMMAND ${TOOL} ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${command} --help failed: ${result}")
  endif()
  # Kept as printed: backslashes and leading dots are roff's own.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
