# Turns the translators' string files into a C++ source with one sorted constexpr table per
# language. Run in script mode:
#   cmake -DOUTPUT=<file.cpp> -DCHINESE=<zh.txt> -DENGLISH=<en.txt> -P embed_strings.cmake
# The variable names are the vz::Language enumerators, upper-cased.
#
# File format (UTF-8): "<number><TAB><text>" per line; \n, \r, \t and \\ are the only escapes in
# the text; lines starting with '#' and blank lines are ignored. Anything else stops the build with
# the file and line, so a translator's typo never reaches the program silently.

cmake_minimum_required(VERSION 3.25)

if(NOT OUTPUT OR NOT CHINESE OR NOT ENGLISH)
  message(FATAL_ERROR "embed_strings: OUTPUT, CHINESE and ENGLISH are required")
endif()

# Bytes that cannot occur in a text line stand in for the characters that CMake's list
# handling would otherwise eat (';') or treat as nesting ('[' and ']').
string(ASCII 1 kSemi)
string(ASCII 2 kOpen)
string(ASCII 3 kClose)
string(ASCII 4 kBackslash)
string(ASCII 13 kCr)
string(ASCII 9 kTab)

function(parse_language path out_entries)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path}: file not found")
  endif()
  file(READ "${path}" content)
  foreach(code 1 2 3 4)
    string(ASCII ${code} c)
    string(FIND "${content}" "${c}" pos)
    if(NOT pos EQUAL -1)
      message(FATAL_ERROR "${path}: control character ${code} is not allowed")
    endif()
  endforeach()
  string(REPLACE ";" "${kSemi}" content "${content}")
  string(REPLACE "[" "${kOpen}" content "${content}")
  string(REPLACE "]" "${kClose}" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")

  set(ids "")
  set(line_no 0)
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    if(line_no EQUAL 1)
      string(SUBSTRING "${line}" 0 3 head)
      string(HEX "${head}" head_hex)
      if(head_hex STREQUAL "efbbbf")
        string(SUBSTRING "${line}" 3 -1 line)
      endif()
    endif()
    string(REGEX REPLACE "${kCr}$" "" line "${line}")
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+)${kTab}(.*)$")
      message(FATAL_ERROR "${path}:${line_no}: expected <number><TAB><text>")
    endif()
    set(id "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "^0+([0-9])" "\\1" id "${id}")
    string(LENGTH "${id}" id_len)
    if(id_len GREATER 5 OR id GREATER 65535)
      message(FATAL_ERROR "${path}:${line_no}: number ${id} is outside 0..65535")
    endif()
    if(DEFINED seen_${id})
      message(FATAL_ERROR "${path}:${line_no}: number ${id} already given on line ${seen_${id}}")
    endif()
    set(seen_${id} ${line_no})

    string(REPLACE "\\\\" "${kBackslash}" text "${text}")
    string(REPLACE "\\n" "\n" text "${text}")
    string(REPLACE "\\r" "\r" text "${text}")
    string(REPLACE "\\t" "\t" text "${text}")
    string(FIND "${text}" "\\" bad)
    if(NOT bad EQUAL -1)
      message(FATAL_ERROR
        "${path}:${line_no}: unknown escape; write \\\\ for a backslash, or \\n, \\r, \\t")
    endif()
    string(REPLACE "${kBackslash}" "\\" text "${text}")
    string(REPLACE "${kSemi}" ";" text "${text}")
    string(REPLACE "${kOpen}" "[" text "${text}")
    string(REPLACE "${kClose}" "]" text "${text}")

    # Every byte as a hex escape: no quoting rules, no dependence on the compiler's source
    # character set.
    string(HEX "${text}" hex)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" literal "${hex}")
    set(text_${id} "${literal}" PARENT_SCOPE)
    list(APPEND ids ${id})
  endforeach()

  list(SORT ids COMPARE NATURAL)
  set(${out_entries} "${ids}" PARENT_SCOPE)
endfunction()

set(body "")
set(accessors "")
foreach(lang Chinese English)
  string(TOUPPER ${lang} var)
  set(path "${${var}}")
  parse_language("${path}" ids)
  string(APPEND body "constexpr CatalogueEntry k${lang}[] = {\n")
  foreach(id IN LISTS ids)
    string(APPEND body "    {${id}, std::string_view(\"${text_${id}}\")},\n")
    unset(text_${id})
  endforeach()
  string(APPEND body "};\n")
  string(APPEND body "static_assert(IsStrictlyAscending(k${lang}));\n\n")
  string(APPEND accessors "        case Language::${lang}:\n            return k${lang};\n")
endforeach()

set(source "// Generated from resources/*/strings.txt; edit those files instead.
#include <span>
#include <string_view>

#include \"catalogue/message_catalogue.h\"

namespace vz::detail {
namespace {

template <std::size_t N>
constexpr bool IsStrictlyAscending(const CatalogueEntry (&table)[N]) {
    for (std::size_t i = 1; i < N; ++i) {
        if (table[i - 1].id >= table[i].id) return false;
    }
    return true;
}

${body}}  // namespace

std::span<const CatalogueEntry> CatalogueTable(Language language) {
    switch (language) {
${accessors}    }
    return {};
}

}  // namespace vz::detail
")

# Rewriting an unchanged file would rebuild its dependants for nothing.
file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
