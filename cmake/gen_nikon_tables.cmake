# SPDX-License-Identifier: MIT
# Turns data/nikon_wb_tables.txt into the two descrambling tables of the
# encrypted Nikon white-balance record.
# Run as: cmake -DTABLES_TXT=... -DTABLES_OUT=... -P this
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${TABLES_TXT}" lines)
set(section "")
set(serial "")
set(count "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^\\[(serial|count)\\]$")
    set(section "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(section STREQUAL "")
    message(FATAL_ERROR "${TABLES_TXT}: values before a [serial] or [count] heading: ${line}")
  endif()
  string(REGEX REPLACE "[ \t]+" ";" nums "${line}")
  foreach(v IN LISTS nums)
    if(NOT v MATCHES "^[0-9]+$" OR v GREATER 255)
      message(FATAL_ERROR "${TABLES_TXT}: not a byte in [${section}]: ${v}")
    endif()
    list(APPEND ${section} "${v}")
  endforeach()
endforeach()

foreach(name serial count)
  list(LENGTH ${name} n)
  if(NOT n EQUAL 256)
    message(FATAL_ERROR "${TABLES_TXT}: [${name}] has ${n} values, not 256")
  endif()
  list(JOIN ${name} ", " ${name}_values)
endforeach()

file(WRITE "${TABLES_OUT}"
"// Generated from data/nikon_wb_tables.txt by cmake/gen_nikon_tables.cmake; do not edit.
#include \"parsers/tiff_internal.h\"

namespace ortix {

const uint8_t nikon_serial_table[256] = {${serial_values}};
const uint8_t nikon_count_table[256] = {${count_values}};

} // namespace ortix
")
