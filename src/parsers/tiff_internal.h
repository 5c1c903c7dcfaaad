// Routines shared by the TIFF walker (tiff.cpp) and the maker-note reader
// (makernote.cpp).  Offsets are unsigned 32-bit in the file; bases are kept
// in 64 bits so that base + offset never wraps.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/numeric.h"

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

// The descrambling tables of the encrypted Nikon white-balance record.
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
// Records entry e in t (the file position is left where it was), and offers
// what the finished directory t describes (thumbnail.cpp).
void note_thumbnail_tag(context& ctx, const tiff_entry& e, tiff_thumb_work& t);
void offer_ifd_thumbnail(context& ctx, const tiff_thumb_work& t, int64_t base);

// One value of a numeric field, read as its type says.
double read_tiff_number(context& ctx, unsigned type);

// The DNG raw image (dng_walk.cpp).  find_dng_raw_ifd runs before the walk
// of the TIFF at base; the walk then asks, for the directory starting at
// ifd_start, whether it is an image other than the raw one and whether an
// entry is left unapplied for that reason; record_dng_tag keeps the layout
// of the raw image's pieces and leaves the file where it was.
void find_dng_raw_ifd(context& ctx, int64_t base);
bool dng_other_image(const context& ctx, int64_t ifd_start);
bool dng_skips_entry(const context& ctx, int64_t ifd_start, unsigned tag);
void record_dng_tag(context& ctx, const tiff_entry& e);
void finish_dng_walk(context& ctx);

int parse_ifd(context& ctx, int64_t base, int depth);
void parse_exif_ifd(context& ctx, int64_t base);
void parse_maker_note(context& ctx);

} // namespace ortix
