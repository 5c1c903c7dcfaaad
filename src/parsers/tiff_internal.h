// SPDX-License-Identifier: MIT
// Routines shared by the TIFF walker (tiff.cpp) and the maker-note reader
// (makernote.cpp).  Offsets are unsigned 32-bit in the file; bases are kept
// in 64 bits so that base + offset never wraps.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "core/context.h"
#include "core/numeric.h"
#include "parsers/tags.h"

namespace ortix {

// Size in bytes of one value of a TIFF field type (TIFF 6.0, section 2);
// unknown types count as 1.
inline uint32_t tiff_value_size(unsigned type) {
  static const uint8_t sizes[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < 13 ? sizes[type] : 1;
}

// One directory entry's head, read at the current position.
struct tiff_entry {
  unsigned tag = 0;
  unsigned type = 0;
  uint32_t count = 0;
  int64_t value_field = 0; // position of the 4-byte value field
};

// Reads tag, type and count, then leaves the file at the entry's values: in
// the value field when they fit in four bytes, else at origin + the offset
// held there.
tiff_entry read_tiff_entry(context& ctx, int64_t origin);

// Reads a text like fgets into a 64-byte field: at most 63 characters,
// through the first newline.  At the end of the file the field is unchanged.
void read_text_line(context& ctx, text64& dst);

// Reads n bytes; bytes past the end of the file read as 0xFF.
void read_bytes(context& ctx, uint8_t* dst, size_t n);

// Positions the file at base + offset (an offset past the end reads filler).
void seek_to(context& ctx, int64_t base, uint32_t offset);

// Takes units from the file's TIFF walk allowance; false (and nothing taken)
// when too little is left, and the step is then not made.  A unit is a byte
// read or scanned, so a directory entry costs tiff_entry_bytes.
bool tiff_spend(context& ctx, int64_t units);
constexpr int64_t tiff_entry_bytes = 12;

// Whether the next directory entry starts inside the file.  One past the end
// is all filler (tag 0xFFFF) and means nothing, so the entry loops end there.
bool entry_in_file(const context& ctx);

// The descrambling tables of the encrypted Nikon white-balance record,
// generated at build time from data/nikon_wb_tables.txt.
extern const uint8_t nikon_serial_table[256];
extern const uint8_t nikon_count_table[256];

// The tags of one directory that say whether it holds a preview: a JPEG
// pointed at by tags 513 and 514 or held in tag 46, or a single strip of
// JPEG or RGB data.
struct tiff_thumb_work {
  uint32_t width = 0, height = 0;
  unsigned bits = 0, compression = 0, photometric = 0, samples = 0;
  uint32_t strips = 0, strip_offset = 0, strip_length = 0;
  uint32_t jpeg_offset = 0, jpeg_length = 0;
  int64_t value_offset = 0; // file position of tag 46's value
  uint32_t value_length = 0;
};
// The working values of one directory: its color filter pattern and the DNG
// color tags, which only take effect together at the end of the directory.
struct ifd_work {
  int stop_walk = 0;
  uint8_t pattern[16] = {};
  unsigned pattern_len = 16;
  bool have_pattern = false;
  uint8_t plane[4] = {0, 1, 2, 3};
  double cmatrix[4][3] = {};
  bool have_cmatrix = false;
  double calibration[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double analog_balance[4] = {1, 1, 1, 1};
  double as_shot_neutral[4] = {0, 0, 0, 0};
  double white_xyz[3] = {1, 1, 1};
  uint32_t private_offset = 0;
  uint32_t private_length = 0;
  uint32_t private_key = 0;
  tiff_thumb_work thumb;
};

// One entry of the directory being walked; the file stands at its values.
struct ifd_entry {
  context& ctx;
  const tiff_entry& e;
  int64_t base;
  int depth;
  ifd_work& w;
};

// What the walk does with one tag.  Each family of tags keeps its table:
// baseline TIFF (tiff.cpp), EXIF tags in a TIFF directory (exif.cpp), DNG and
// the CFA pattern (tiff_dng.cpp) and the makers' private tags
// (tiff_private.cpp).  A tag has one handler among them all.
struct ifd_tag_handler {
  unsigned tag;
  void (*handle)(ifd_entry& x);
};
std::span<const ifd_tag_handler> baseline_tag_handlers();
std::span<const ifd_tag_handler> exif_tag_handlers();
std::span<const ifd_tag_handler> dng_tag_handlers();
std::span<const ifd_tag_handler> private_tag_handlers();

// Handlers that more than one family uses: the sensor size of tags 256 and
// 257 (and their private twins), the tone curve of tags 291, 2317 and 50712,
// and the color filter pattern of tags 33422 and 64777.
void read_sensor_size(ifd_entry& x);
void read_tone_curve(ifd_entry& x);
void read_cfa_pattern(ifd_entry& x);

// At the end of a directory: the DNG color step (tiff_dng.cpp) and the Sony
// private directory it pointed at (tiff_private.cpp).
void apply_dng_color(context& ctx, ifd_work& w);
void parse_sony_private(context& ctx, const ifd_work& w, int depth);

inline bool starts_with(const text64& t, const char* prefix) {
  return std::strncmp(t.data(), prefix, std::strlen(prefix)) == 0;
}
inline bool equals(const text64& t, const char* s) {
  return std::strcmp(t.data(), s) == 0;
}
inline bool contains(const text64& t, const char* s) {
  return std::strstr(t.data(), s) != nullptr;
}

// Records entry e in t (the file position is left where it was), and offers
// what the finished directory t describes (thumbnail.cpp).
void note_thumbnail_tag(context& ctx, const tiff_entry& e, tiff_thumb_work& t);
void offer_ifd_thumbnail(context& ctx, const tiff_thumb_work& t, int64_t base);


// The DNG raw image (dng_walk.cpp).  find_dng_raw_ifd runs before the walk
// of the TIFF at base; the walk then asks, for the directory starting at
// ifd_start, whether it is an image other than the raw one and whether an
// entry is left unapplied for that reason; record_dng_tag keeps the layout
// of the raw image's pieces and leaves the file where it was.
void find_dng_raw_ifd(context& ctx, int64_t base);
// The largest complete JPEG preview (by the size its frame header gives, then
// by length) among the directories of the DNG whose TIFF header is at base,
// the camera's own maker note included; length 0 when there is none.
struct dng_preview {
  int64_t offset = 0;
  uint32_t length = 0;
  uint64_t pixels = 0;
};
dng_preview find_dng_preview(context& ctx, int64_t base);
// Whether length bytes at file offset offset lie in the raw file and hold a
// JPEG a viewer can show, with its width x height in pixels;
// use_jpeg_preview makes it the file's preview.
bool jpeg_preview_complete(const context& ctx, int64_t offset, int64_t length, uint64_t& pixels);
void use_jpeg_preview(context& ctx, int64_t offset, uint32_t length);
bool dng_other_image(const context& ctx, int64_t ifd_start);
bool dng_skips_entry(const context& ctx, int64_t ifd_start, unsigned tag);
void record_dng_tag(context& ctx, const tiff_entry& e);
void finish_dng_walk(context& ctx);

// Capture time.  DateTime and DateTimeDigitized fill capture_time only while
// it is unset; DateTimeOriginal, the shot's own time, replaces them (the first
// one wins).  Its OffsetTimeOriginal, "+hh:mm" east of UTC, turns it into UTC
// once.
void read_original_timestamp(context& ctx);
bool read_utc_offset(context& ctx, uint32_t count, int& seconds);
void apply_original_offset(context& ctx, int offset_seconds);

int parse_ifd(context& ctx, int64_t base, int depth);
void parse_exif_ifd(context& ctx, int64_t base);
void parse_maker_note(context& ctx);

} // namespace ortix
