/* SPDX-License-Identifier: MIT */
/* The settings of the library's option records, each written once.  The C
 * records (ortix_options, ortix_output_options in ortix_c.h), the C++ ones
 * (ortix::picture_options, ortix::output_options in ortix.h), the library's
 * own options record and the conversions between them are all made from the
 * lists below, so that a field cannot be in one form and missing in another.
 *
 * Each list calls X(kind, name, value, letter, place, field) once per field,
 * in the order of the records:
 *   kind    flag (int in C, bool in C++), int, float, uint64 or int64;
 *   name    the field of the C and C++ records;
 *   value   its default: in a record made by the C++ constructor or filled
 *           by the C init functions;
 *   letter  the command-line option that sets it (a flag's option turns its
 *           default over), or 0 when no option of its own does;
 *   place, field  where the library keeps it: opt (its options record) or
 *           ctx (beside it, for the whole call), under that field name.
 * This header is valid C and C++. */
#ifndef ORTIX_SETTINGS_H
#define ORTIX_SETTINGS_H

#include <stdint.h>

/* How the picture is made (ortix_options, ortix::picture_options). */
#define ORTIX_PICTURE_SETTINGS(X)                                                                  \
  X(flag, auto_white_balance, 0, 'a', opt, opt_auto_wb)                                            \
  X(flag, camera_white_balance, 0, 'w', opt, opt_camera_wb)                                        \
  X(float, red_scale, 1.0f, 'r', opt, opt_red_scale)                                               \
  X(float, blue_scale, 1.0f, 'l', opt, opt_blue_scale)                                             \
  /* brightness of the 8-bit pictures */                                                           \
  X(float, brightness, 1.0f, 'b', opt, opt_brightness)                                             \
  /* -1 keeps the file's black level */                                                            \
  X(int, black, -1, 'k', opt, opt_black)                                                           \
  X(flag, clip, 1, 'n', opt, opt_clip)                                                             \
  X(flag, keep_camera_rgb, 0, 'm', opt, opt_keep_camera_rgb)                                       \
  X(flag, document, 0, 'd', opt, opt_document)                                                     \
  /* 0..3; -1 chooses by camera */                                                                 \
  X(int, quality, -1, 'q', opt, opt_quality)                                                       \
  /* also selects four_color */                                                                    \
  X(flag, half_size, 0, 'h', opt, opt_half_size)                                                   \
  X(flag, four_color, 0, 'f', opt, opt_four_color)                                                 \
  /* -B domain range */                                                                            \
  X(float, bilateral_domain, 0.0f, 'B', opt, opt_bilateral_domain)                                 \
  X(float, bilateral_range, 0.0f, 'B', opt, opt_bilateral_range)                                   \
  X(flag, fuji_rotate, 1, 'j', opt, opt_fuji_rotate)                                               \
  /* the secondary pixels of a Fuji Super CCD SR */                                                \
  X(flag, secondary, 0, 's', opt, opt_secondary)                                                   \
  /* -1 takes the camera's orientation */                                                          \
  X(int, flip, -1, 't', opt, opt_flip)                                                             \
  X(flag, margins, 0, 'M', opt, opt_margins)                                                       \
  /* 8: gamma-corrected (-2); 16: linear (-3, -4); no other depth is taken */                      \
  X(int, bits, 8, 0, opt, opt_bits)                                                                \
  /* threads a stage may use; 0: one per core.  The picture is the same for                        \
   * every count. */                                                                               \
  X(int, threads, 0, 0, ctx, worker_threads)                                                       \
  /* repair the sensor sites listed in the first ".badpixels" file found from                      \
   * the working directory upwards, as the command line does.  Off by                              \
   * default: a library call reads nothing but the file it is given. */                            \
  X(flag, bad_pixels, 0, 0, opt, opt_bad_pixels)

/* The sizes beyond which a file is refused (ortix::decode_limits, and the
 * last fields of ortix_options). */
#define ORTIX_LIMIT_SETTINGS(X)                                                                    \
  /* cells (8 bytes each) of a picture */                                                          \
  X(uint64, max_cells, UINT64_C(1) << 28, 0, ctx, max_cells)                                       \
  /* bytes the TIFF walks may read beyond the file */                                              \
  X(int64, max_tiff_walk_work, INT64_C(1) << 17, 0, ctx, max_tiff_walk_work)

/* How the writing calls work (ortix_output_options, ortix::output_options),
 * between the record's format and stream and its message stream. */
#define ORTIX_OUTPUT_SETTINGS(X)                                                                   \
  /* the picture or preview to the output stream */                                                \
  X(flag, to_stream, 0, 'c', opt, opt_stdout)                                                      \
  /* what is loaded and written, and the stages' figures */                                        \
  X(flag, verbose, 0, 'v', opt, opt_verbose)                                                       \
  /* the sensor data after the decoder to NAME.bin */                                              \
  X(flag, dump_raw, 0, 'O', opt, opt_dump_raw)                                                     \
  /* the data after scaling to NAME.bin */                                                         \
  X(flag, dump_scaled, 0, 'P', opt, opt_dump_scaled)                                               \
  /* only the dumps */                                                                             \
  X(flag, no_picture, 0, 'U', opt, opt_no_output)

/* The field types of each kind in C and in C++. */
#define ORTIX_SETTING_C_TYPE_flag int
#define ORTIX_SETTING_C_TYPE_int int
#define ORTIX_SETTING_C_TYPE_float float
#define ORTIX_SETTING_C_TYPE_uint64 uint64_t
#define ORTIX_SETTING_C_TYPE_int64 int64_t
#define ORTIX_SETTING_CXX_TYPE_flag bool
#define ORTIX_SETTING_CXX_TYPE_int int
#define ORTIX_SETTING_CXX_TYPE_float float
#define ORTIX_SETTING_CXX_TYPE_uint64 uint64_t
#define ORTIX_SETTING_CXX_TYPE_int64 int64_t

/* A field of a C record; of a C++ record, with its default. */
#define ORTIX_SETTING_C_FIELD(kind, name, value, letter, place, field)                             \
  ORTIX_SETTING_C_TYPE_##kind name;
#define ORTIX_SETTING_CXX_FIELD(kind, name, value, letter, place, field)                           \
  ORTIX_SETTING_CXX_TYPE_##kind name = value;

#ifdef __cplusplus
namespace ortix {

/* The file formats of a written picture: PPM and TIFF in the depth of
 * picture_options::bits, PSD always linear 16-bit (ortix_format in C). */
enum class file_format {
  ppm,  // -2, -4
  psd,  // -3
  tiff, // -T
};

} // namespace ortix
#endif

#endif
