# SPDX-License-Identifier: MIT
# Turns data/camera_matrices.tsv and data/canon_ciff_masks.txt into C++.
# Run as: cmake -DMATRICES_TSV=... -DMASKS_TXT=... -DMATRICES_OUT=... -DMASKS_OUT=... -P this
cmake_minimum_required(VERSION 3.25)

# --- camera color table -----------------------------------------------------
file(STRINGS "${MATRICES_TSV}" lines ENCODING UTF-8)
set(rows "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields nfields)
  if(nfields LESS 3)
    message(FATAL_ERROR "${MATRICES_TSV}: malformed row: ${line}")
  endif()
  list(GET fields 0 key)
  list(GET fields 1 black)
  list(GET fields 2 matrix)
  if(NOT black MATCHES "^-?[0-9]+$")
    message(FATAL_ERROR "${MATRICES_TSV}: bad black value for '${key}': ${black}")
  endif()
  string(REPLACE "\\" "\\\\" key "${key}")
  string(REPLACE "\"" "\\\"" key "${key}")
  if(matrix STREQUAL "-")
    set(has "false")
    set(values "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0")
  else()
    string(STRIP "${matrix}" matrix)
    string(REGEX REPLACE " +" ";" nums "${matrix}")
    list(LENGTH nums n)
    if(NOT n EQUAL 12)
      message(FATAL_ERROR "${MATRICES_TSV}: '${key}' has ${n} matrix values, not 12")
    endif()
    foreach(v IN LISTS nums)
      if(NOT v MATCHES "^-?[0-9]+$")
        message(FATAL_ERROR "${MATRICES_TSV}: bad matrix value for '${key}': ${v}")
      endif()
    endforeach()
    list(JOIN nums ", " values)
    set(has "true")
  endif()
  string(APPEND rows "    {\"${key}\", ${black}, ${has}, {${values}}},\n")
  math(EXPR count "${count} + 1")
endforeach()

file(WRITE "${MATRICES_OUT}"
"// Generated from data/camera_matrices.tsv by cmake/gen_camera_tables.cmake; do not edit.
#include \"processing/camera_matrix_table.h\"

#include <iterator>

namespace ortix {

const camera_matrix_row camera_matrix_table[] = {
${rows}};

static_assert(std::size(camera_matrix_table) == camera_matrix_rows,
              \"the camera color table must have every key\");

} // namespace ortix
")

# --- CIFF mask words ----------------------------------------------------------
file(STRINGS "${MASKS_TXT}" mask_lines)
set(words "")
foreach(line IN LISTS mask_lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^0x[0-9a-fA-F]+$")
    message(FATAL_ERROR "${MASKS_TXT}: bad mask word: ${line}")
  endif()
  list(APPEND words "${line}")
endforeach()
list(LENGTH words nwords)
if(NOT nwords EQUAL 2)
  message(FATAL_ERROR "${MASKS_TXT}: expected two mask words, found ${nwords}")
endif()
list(JOIN words ", " mask_values)
file(WRITE "${MASKS_OUT}"
"// Generated from data/canon_ciff_masks.txt by cmake/gen_camera_tables.cmake; do not edit.
${mask_values}
")
