/* The ortix library for C and for bindings from other languages.
 *
 *   ortix_decoder* d = ortix_new();
 *   if (ortix_open_file(d, "IMG_0001.CRW") != ORTIX_OK ||
 *       ortix_decode(d, NULL, &picture) != ORTIX_OK)
 *     fprintf(stderr, "%s\n", ortix_last_error(d));
 *   ortix_free(d);
 *
 * A handle is used by one thread at a time; different handles may be used at
 * once on different threads.  Buffers handed out stay valid until the next
 * call on the same handle or ortix_free. */
#ifndef ORTIX_ORTIX_C_H
#define ORTIX_ORTIX_C_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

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
  ORTIX_ERROR_MEMORY = 5
} ortix_status;

typedef struct ortix_decoder ortix_decoder;

/* The picture options, as in ortix.h; fill with ortix_options_init. */
typedef struct ortix_options {
  int auto_white_balance, camera_white_balance;
  float red_scale, blue_scale, brightness;
  int black, clip, keep_camera_rgb, document, quality, half_size, four_color;
  float bilateral_domain, bilateral_range;
  int fuji_rotate, secondary, flip, margins, bits;
  int threads; /* 0: one per core */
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
  int format;    /* an ortix_format */
  FILE* out;     /* reports, and with to_stream the picture (-c); NULL: stdout */
  int to_stream; /* -c */
  int verbose;   /* -v */
  int dump_raw, dump_scaled, no_picture; /* -O, -P, -U */
  FILE* messages;                        /* messages as they come; NULL: into the result */
  const ortix_file_id* keep;             /* files not to replace */
  size_t keep_count;
} ortix_output_options;

typedef struct ortix_write_result {
  int status;           /* 0 done, 1 failed, 2 written from incomplete data */
  const char* messages; /* "" when they went to ortix_output_options.messages */
  const ortix_file_id* written;
  size_t written_count;
} ortix_write_result;

ORTIX_C_API const char* ortix_version(void);
ORTIX_C_API void ortix_options_init(ortix_options* options);

ORTIX_C_API ortix_decoder* ortix_new(void); /* NULL when out of memory */
ORTIX_C_API void ortix_free(ortix_decoder* d);
ORTIX_C_API ortix_status ortix_open_file(ortix_decoder* d, const char* path);
/* The bytes are copied; name stands for the file in messages. */
ORTIX_C_API ortix_status ortix_open_memory(ortix_decoder* d, const char* name, const void* data,
                                           size_t size);

/* options may be NULL for the defaults. */
ORTIX_C_API ortix_status ortix_identify(ortix_decoder* d, const ortix_options* options,
                                        ortix_identity* out);
ORTIX_C_API ortix_status ortix_decode_raw(ortix_decoder* d, const ortix_options* options,
                                          ortix_raw* out);
ORTIX_C_API ortix_status ortix_decode(ortix_decoder* d, const ortix_options* options,
                                      ortix_picture* out);
ORTIX_C_API ortix_status ortix_thumbnail_get(ortix_decoder* d, ortix_thumbnail* out);

/* The writing calls: ORTIX_OK when the result's status is 0 or 2,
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
