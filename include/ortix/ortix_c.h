/* SPDX-License-Identifier: MIT */
/* The ortix library for C and for bindings from other languages.
 *
 *   ortix_decoder* d = ortix_new();
 *   if (ortix_open_file(d, "IMG_0001.CRW") != ORTIX_OK ||
 *       ortix_decode(d, NULL, &picture) != ORTIX_OK)
 *     fprintf(stderr, "%s\n", ortix_last_error(d));
 *   ortix_free(d);
 *
 * Decoding once, then the rows into a buffer of the caller's and files:
 *
 *   ortix_picture_info info;
 *   size_t size;
 *   ortix_decode_picture(d, NULL, &info);        (or ORTIX_INCOMPLETE)
 *   ortix_picture_size(d, &size);
 *   ortix_copy_picture(d, buffer, size);
 *   ortix_write_decoded(d, &output, &result);    (any format, no second decode)
 *
 * A handle is used by one thread at a time; different handles may be used at
 * once on different threads.  Buffers handed out stay valid until the next
 * call on the same handle or ortix_free.
 *
 * The option records carry their size as their first field, set by their
 * init functions: a record of another size (a program built against another
 * version of this header) is refused with ORTIX_ERROR_ARGUMENT. */
#ifndef ORTIX_ORTIX_C_H
#define ORTIX_ORTIX_C_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ortix/settings.h"
#include "ortix/version.h"

#define ORTIX_C_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ortix_status {
  ORTIX_OK = 0,
  ORTIX_ERROR_ARGUMENT = 1, /* a null pointer, or no file opened yet */
  ORTIX_ERROR_OPEN = 2,     /* the file could not be read */
  ORTIX_ERROR_DECODE = 3,   /* identification or decoding failed */
  ORTIX_ERROR_NO_THUMBNAIL = 4,
  ORTIX_ERROR_MEMORY = 5,
  /* Done, but from data that ended early or was missing in part: the
   * picture (or the written file) is there, with the missing part filled,
   * and ortix_last_error holds the warnings. */
  ORTIX_INCOMPLETE = 6
} ortix_status;

typedef struct ortix_decoder ortix_decoder;

/* The picture options, as in ortix.h: the fields of ORTIX_PICTURE_SETTINGS
 * and ORTIX_LIMIT_SETTINGS (ortix/settings.h), flags as int.  Fill with
 * ortix_options_init. */
typedef struct ortix_options {
  size_t struct_size; /* sizeof(ortix_options), set by ortix_options_init */
  ORTIX_PICTURE_SETTINGS(ORTIX_SETTING_C_FIELD)
  ORTIX_LIMIT_SETTINGS(ORTIX_SETTING_C_FIELD)
} ortix_options;

typedef struct ortix_identity {
  const char* filename;
  int64_t timestamp;
  int shot_number;
  const char* make;
  const char* model;
  float iso_speed, shutter, aperture, focal_length;
  int raw_colors;
  uint32_t filter_pattern;
  const char* filter_letters; /* "" without a mosaic */
  int multiplier_count;       /* entries of the two arrays used */
  float daylight_multipliers[4];
  float camera_multipliers[4]; /* all 0 when the camera recorded none */
  int raw_width, raw_height, image_width, image_height, output_width, output_height;
  int has_thumbnail;
} ortix_identity;

typedef struct ortix_raw {
  int width, height;
  const uint16_t* cells; /* 4 values per cell, row-major */
} ortix_raw;

typedef struct ortix_picture {
  int width, height, bits, max_value;
  const void* data; /* 3 samples per pixel: uint8_t or (host order) uint16_t */
  size_t size;      /* bytes */
} ortix_picture;

typedef struct ortix_picture_info {
  int width, height, bits, max_value;
  int incomplete; /* made from data that ended early or was missing in part */
} ortix_picture_info;

typedef struct ortix_thumbnail {
  int is_jpeg; /* else a binary PPM */
  const unsigned char* data;
  size_t size;
} ortix_thumbnail;

/* The writing calls, as in ortix.h (output_options, write_result). */
typedef enum ortix_format {
  ORTIX_FORMAT_PPM = 0, /* -2, -4 */
  ORTIX_FORMAT_PSD = 1, /* -3 */
  ORTIX_FORMAT_TIFF = 2 /* -T */
} ortix_format;

typedef struct ortix_file_id {
  uint64_t device, inode;
} ortix_file_id;

/* Fill with ortix_output_options_init. */
typedef struct ortix_output_options {
  size_t struct_size; /* sizeof(ortix_output_options), set by ortix_output_options_init */
  int format;         /* an ortix_format */
  FILE* out;          /* reports, and with to_stream the picture (-c); NULL: stdout */
  /* The flags of ORTIX_OUTPUT_SETTINGS: to_stream (-c), verbose (-v),
   * dump_raw (-O), dump_scaled (-P), no_picture (-U). */
  ORTIX_OUTPUT_SETTINGS(ORTIX_SETTING_C_FIELD)
  FILE* messages;            /* messages as they come; NULL: into the result */
  const ortix_file_id* keep; /* files not to replace */
  size_t keep_count;
  const char* path; /* ortix_write_decoded: the file to write; NULL: beside the input */
} ortix_output_options;

typedef struct ortix_write_result {
  int status;           /* 0 done, 1 failed, 2 written from incomplete data */
  const char* messages; /* "" when they went to ortix_output_options.messages */
  const ortix_file_id* written;
  size_t written_count;
} ortix_write_result;

/* The version of the library that runs (ORTIX_VERSION_STRING of its build). */
ORTIX_C_API const char* ortix_version(void);
ORTIX_C_API void ortix_options_init(ortix_options* options);

ORTIX_C_API ortix_decoder* ortix_new(void); /* NULL when out of memory */
ORTIX_C_API void ortix_free(ortix_decoder* d);
ORTIX_C_API ortix_status ortix_open_file(ortix_decoder* d, const char* path);
/* The bytes are copied; name stands for the file in messages. */
ORTIX_C_API ortix_status ortix_open_memory(ortix_decoder* d, const char* name, const void* data,
                                           size_t size);

/* options may be NULL for the defaults.  ortix_decode_raw and ortix_decode
 * return ORTIX_INCOMPLETE for a result made from incomplete data. */
ORTIX_C_API ortix_status ortix_identify(ortix_decoder* d, const ortix_options* options,
                                        ortix_identity* out);
ORTIX_C_API ortix_status ortix_decode_raw(ortix_decoder* d, const ortix_options* options,
                                          ortix_raw* out);
ORTIX_C_API ortix_status ortix_decode(ortix_decoder* d, const ortix_options* options,
                                      ortix_picture* out);
ORTIX_C_API ortix_status ortix_thumbnail_get(ortix_decoder* d, ortix_thumbnail* out);

/* Decodes the finished picture once and keeps it in the handle (a later call
 * with the same options keeps it without decoding again). */
ORTIX_C_API ortix_status ortix_decode_picture(ortix_decoder* d, const ortix_options* options,
                                              ortix_picture_info* info);
/* The bytes ortix_copy_picture fills: width x height x 3 x bits / 8. */
ORTIX_C_API ortix_status ortix_picture_size(ortix_decoder* d, size_t* size);
/* Copies the kept picture's rows, 16-bit samples in host byte order, into
 * buffer of size bytes (at least ortix_picture_size). */
ORTIX_C_API ortix_status ortix_copy_picture(ortix_decoder* d, void* buffer, size_t size);
/* Writes the kept picture as output->format, to output->path or beside the
 * input, or to output->out with to_stream; ORTIX_INCOMPLETE as for the
 * decoding. */
ORTIX_C_API ortix_status ortix_write_decoded(ortix_decoder* d, const ortix_output_options* output,
                                             ortix_write_result* result);

/* The writing calls: ORTIX_OK when the result's status is 0, ORTIX_INCOMPLETE
 * when it is 2,
 * ORTIX_ERROR_DECODE (and the messages in ortix_last_error) when it is 1.
 * options and output may be NULL for the defaults. */
ORTIX_C_API void ortix_output_options_init(ortix_output_options* output);
ORTIX_C_API ortix_status ortix_write_picture(ortix_decoder* d, const ortix_options* options,
                                             const ortix_output_options* output,
                                             ortix_write_result* result);
ORTIX_C_API ortix_status ortix_write_thumbnail(ortix_decoder* d, const ortix_options* options,
                                               const ortix_output_options* output,
                                               ortix_write_result* result);
ORTIX_C_API ortix_status ortix_write_report(ortix_decoder* d, const ortix_options* options,
                                            const ortix_output_options* output,
                                            ortix_write_result* result);
ORTIX_C_API ortix_status ortix_write_timestamp(ortix_decoder* d, const ortix_options* options,
                                               const ortix_output_options* output,
                                               ortix_write_result* result);
ORTIX_C_API ortix_status ortix_set_file_date(ortix_decoder* d, const ortix_options* options,
                                             const ortix_output_options* output,
                                             ortix_write_result* result);

/* The messages of the last failed call ("" after a success). */
ORTIX_C_API const char* ortix_last_error(const ortix_decoder* d);

#ifdef __cplusplus
}
#endif

#endif
