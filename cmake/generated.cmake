# SPDX-License-Identifier: MIT
# Camera data compiled into the program.  The tables in data/ are turned into
# constant C++ at build time by gen_camera_tables.cmake (plain CMake script, no
# extra tool); ortix itself reads no data files when it runs.
set(ORTIX_CAMERA_TABLE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gen_camera_tables.cmake")
set(ORTIX_CAMERA_MATRICES_CPP "${ORTIX_GEN_DIR}/camera_matrix_table.cpp")
set(ORTIX_CIFF_MASKS_INC "${ORTIX_GEN_DIR}/ciff_mask_words.inc")

add_custom_command(
  OUTPUT "${ORTIX_CAMERA_MATRICES_CPP}" "${ORTIX_CIFF_MASKS_INC}"
  COMMAND "${CMAKE_COMMAND}"
          "-DMATRICES_TSV=${ORTIX_DATA_DIR}/camera_matrices.tsv"
          "-DMASKS_TXT=${ORTIX_DATA_DIR}/canon_ciff_masks.txt"
          "-DMATRICES_OUT=${ORTIX_CAMERA_MATRICES_CPP}"
          "-DMASKS_OUT=${ORTIX_CIFF_MASKS_INC}"
          -P "${ORTIX_CAMERA_TABLE_SCRIPT}"
  DEPENDS "${ORTIX_DATA_DIR}/camera_matrices.tsv" "${ORTIX_DATA_DIR}/canon_ciff_masks.txt"
          "${ORTIX_CAMERA_TABLE_SCRIPT}"
  COMMENT "Generating the camera color table and the CIFF mask words"
  VERBATIM)

list(APPEND ORTIX_GENERATED_SOURCES "${ORTIX_CAMERA_MATRICES_CPP}" "${ORTIX_CIFF_MASKS_INC}")

set(ORTIX_NIKON_TABLES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gen_nikon_tables.cmake")
set(ORTIX_NIKON_TABLES_CPP "${ORTIX_GEN_DIR}/nikon_wb_tables.cpp")
add_custom_command(
  OUTPUT "${ORTIX_NIKON_TABLES_CPP}"
  COMMAND "${CMAKE_COMMAND}"
          "-DTABLES_TXT=${ORTIX_DATA_DIR}/nikon_wb_tables.txt"
          "-DTABLES_OUT=${ORTIX_NIKON_TABLES_CPP}"
          -P "${ORTIX_NIKON_TABLES_SCRIPT}"
  DEPENDS "${ORTIX_DATA_DIR}/nikon_wb_tables.txt" "${ORTIX_NIKON_TABLES_SCRIPT}"
  COMMENT "Generating the Nikon white-balance tables"
  VERBATIM)
list(APPEND ORTIX_GENERATED_SOURCES "${ORTIX_NIKON_TABLES_CPP}")
