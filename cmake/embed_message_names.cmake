# Turns resources/zh-CN/names.txt into catalogue/message_names.h: one vz::msg::k<Name> per message
# number. Run in script mode:
#   cmake -DOUTPUT=<file.h> -DSTRINGS=<zh strings.txt> -DNAMES=<names.txt> -P embed_message_names.cmake
# Stops the build with the file and line when a name is malformed or given twice, when a number has
# no text in the string file, or when a text has no name.

cmake_minimum_required(VERSION 3.25)

if(NOT OUTPUT OR NOT STRINGS OR NOT NAMES)
  message(FATAL_ERROR "embed_message_names: OUTPUT, STRINGS and NAMES are required")
endif()

string(ASCII 9 kTab)
string(ASCII 13 kCr)

# The numbers the string file gives a text to (its own checks are in embed_strings.cmake).
file(STRINGS "${STRINGS}" string_lines REGEX "^[0-9]+${kTab}")
foreach(line IN LISTS string_lines)
  string(REGEX MATCH "^[0-9]+" id "${line}")
  string(REGEX REPLACE "^0+([0-9])" "\\1" id "${id}")
  set(has_text_${id} TRUE)
  list(APPEND text_ids ${id})
endforeach()

file(READ "${NAMES}" content)
string(REPLACE ";" "," content "${content}")
string(REPLACE "\n" ";" lines "${content}")
set(body "")
set(line_no 0)
foreach(line IN LISTS lines)
  math(EXPR line_no "${line_no} + 1")
  string(REGEX REPLACE "${kCr}$" "" line "${line}")
  string(STRIP "${line}" stripped)
  if(stripped STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+)${kTab}([A-Z][A-Za-z0-9]*)$")
    message(FATAL_ERROR "${NAMES}:${line_no}: expected <number><TAB><Name> (a capital, then letters and digits)")
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^0+([0-9])" "\\1" id "${id}")
  if(NOT has_text_${id})
    message(FATAL_ERROR "${NAMES}:${line_no}: number ${id} has no text in ${STRINGS}")
  endif()
  if(DEFINED named_${id})
    message(FATAL_ERROR "${NAMES}:${line_no}: number ${id} already named on line ${named_${id}}")
  endif()
  if(DEFINED name_${name})
    message(FATAL_ERROR "${NAMES}:${line_no}: name ${name} already given on line ${name_${name}}")
  endif()
  set(named_${id} ${line_no})
  set(name_${name} ${line_no})
  string(APPEND body "inline constexpr MessageId k${name} = detail::MessageIdMint::Of(${id});\n")
endforeach()

foreach(id IN LISTS text_ids)
  if(NOT DEFINED named_${id})
    message(FATAL_ERROR "${NAMES}: message ${id} of ${STRINGS} has no name")
  endif()
endforeach()

set(source "// Generated from resources/zh-CN/names.txt; edit that file instead.
#pragma once

#include \"catalogue/message_id.h\"

namespace vz::msg {

${body}
}  // namespace vz::msg
")

file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
