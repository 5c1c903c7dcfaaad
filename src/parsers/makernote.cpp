// SPDX-License-Identifier: MIT
// Maker notes: the private directory a camera maker stores in the EXIF
// maker-note tag.  The note's first bytes tell its form, which fixes the byte
// order, where the entries begin and what value offsets count from; the
// entries then give white balance, black level, ISO, orientation and the
// locations of tone curves.  The caller's byte order is restored on return.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/readers.h"
#include "parsers/tag_index.h"
#include "parsers/tiff_internal.h"

namespace ortix {

namespace {

// Puts the byte order back on every way out of parse_maker_note, early returns included. Copying
// is disabled because a second destructor would restore the order a second time, perhaps in the
// middle of other work.
class byte_order_guard {
public:
  explicit byte_order_guard(context& ctx) : ctx_(ctx), saved_(ctx.fs.byte_order) {}
  ~byte_order_guard() { ctx_.fs.byte_order = saved_; }
  byte_order_guard(const byte_order_guard&) = delete;
  byte_order_guard& operator=(const byte_order_guard&) = delete;

private:
  context& ctx_;
  uint16_t saved_;
};

// Callers often pass n one larger than the visible text, so the closing NUL must match too:
// "Nikon" with 6 does not accept "Nikons". n must not exceed the ten bytes read from the note.
bool begins(const uint8_t* head, const char* form, size_t n) {
  return std::memcmp(head, form, n) == 0;
}

// Eight bits of whole number and eight of fraction: 0x0180 is 384, giving 1.5.
float u16_over_256(context& ctx) {
  return read_u16(ctx) / 256.0f;
}

// Four 16-bit multipliers stored in the given channel order.
void read_four_muls(context& ctx, int c0, int c1, int c2, int c3) {
  // The position in this list is the order in the file and the entry is the channel: 0, 1, 3, 2
  // sends the third stored word to channel 3.
  const int order[4] = {c0, c1, c2, c3};
  for (int c : order) ctx.fs.camera_mul[c] = read_u16(ctx);
}

// The big-endian red and blue pair that several forms end in.
void read_red_blue_be(context& ctx) {
  ctx.fs.byte_order = 0x4D4D; // kept until the note ends
  ctx.fs.camera_mul[0] = u16_over_256(ctx);
  ctx.fs.camera_mul[2] = u16_over_256(ctx);
}

// Working values of one note.
struct note_work {
  // Both the serial and the version must be known before the block can be unscrambled, so they are
  // carried from entry to entry here.
  uint32_t serial_number = 0;
  uint32_t wb_version = 0;
  uint8_t wb_block[324] = {};
};

// Reads up to a NUL, the end of the file or a refusal by tiff_spend, not by the entry's count. The
// number may wrap at 32 bits without harm, as only its low eight bits are used later.
void read_serial_number(context& ctx, note_work& w) {
  int c;
  while ((c = ctx.in_file.getc()) != EOF && c != 0 && tiff_spend(ctx, 1)) {
    // A character that is not a digit still counts, through its code modulo 10: 'A' is 65 and adds
    // 5.
    uint32_t digit = c >= '0' && c <= '9' ? uint32_t(c - '0') : uint32_t(c % 10);
    w.serial_number = w.serial_number * 10 + digit;
  }
}

// The record opens with four text digits that are packed as hexadecimal, so "0205" becomes 0x205.
// The 0x1xx versions listed hold plain multipliers, each at its own distance and in its own
// channel order; the 0x2xx versions are scrambled and only copied here.
void read_wb_record(context& ctx, note_work& w) {
  for (int i = 0; i < 4; i++) w.wb_version = w.wb_version * 16 + uint32_t(ctx.in_file.getc() - '0');
  switch (w.wb_version) {
  case 0x100:
    ctx.in_file.seek(68, SEEK_CUR);
    read_four_muls(ctx, 0, 2, 1, 3);
    return;
  case 0x102:
    ctx.in_file.seek(6, SEEK_CUR);
    read_four_muls(ctx, 0, 1, 3, 2);
    return;
  case 0x103:
    ctx.in_file.seek(16, SEEK_CUR);
    read_four_muls(ctx, 0, 1, 2, 3);
    return;
  default:
    break;
  }
  if (w.wb_version < 0x200 || w.wb_version > 0x2FF) return;
  // In version 0x205 the block follows the digits directly; in the others 280 bytes come first.
  if (w.wb_version != 0x205) ctx.in_file.seek(280, SEEK_CUR);
  ctx.in_file.read(w.wb_block, 1, sizeof w.wb_block);
}

// Runs at the shutter count entry, whose four bytes are half of the key; the serial number is the
// other half. It relies on the color balance entry having come earlier in the directory: without
// it the version is still 0 and the function returns.
void descramble_wb_record(context& ctx, note_work& w) {
  if (w.wb_version < 0x200 || w.wb_version > 0x2FF) return;
  unsigned ci = nikon_serial_table[w.serial_number & 0xFF];
  uint8_t count[4];
  read_bytes(ctx, count, 4);
  // The exclusive or of the four bytes does not depend on their order and stays within 0 to 255.
  unsigned cj = nikon_count_table[count[0] ^ count[1] ^ count[2] ^ count[3]];
  // The key stream adds a growing step: with ci 3 and cj 10, a starts at 288 & 0xFF = 32, the
  // first byte is combined with 42, a becomes 35, and the second is combined with 77. Each byte
  // depends on the steps before it, so the block must be processed from its start.
  unsigned a = (ci * 96) & 0xFF, b = cj;
  for (uint8_t& byte : w.wb_block) {
    b = (b + a) & 0xFF;
    byte = static_cast<uint8_t>(byte ^ b);
    a = (a + ci) & 0xFF;
  }
  const uint8_t* p = w.wb_block + (w.wb_version == 0x205 ? 14 : 6);
  const int order[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; i++) ctx.fs.camera_mul[order[i]] = peek_u16(ctx, p + 2 * i);
}

// Records of a little-endian capture block; one of them holds the picture
// orientation as stored (not the TIFF orientation code).
void read_capture_records(context& ctx, uint32_t count) {
  file_state& fs = ctx.fs;
  // Only this block is forced to little-endian; the entries after it need the note's own order
  // again.
  uint16_t saved = fs.byte_order;
  fs.byte_order = 0x4949;
  // The block's 22-byte head is skipped, which is why the position i starts at 22.
  ctx.in_file.seek(22, SEEK_CUR);
  // The position is counted in 32 bits; a record size that would wrap it
  // ends the list instead of going round again.
  for (uint64_t i = 22; i + 22 < count && tiff_spend(ctx, 22);) {
    uint32_t tag = read_u32(ctx);
    ctx.in_file.seek(14, SEEK_CUR);
    uint32_t size = read_u32(ctx);
    if (tag == 0x76A43207)
      fs.orientation = read_u16(ctx);
    else
      ctx.in_file.seek(int64_t(size) - 4, SEEK_CUR);
    // The size counts its own four bytes but not the 18 before them. A size of 8 means a record of
    // 26 bytes: 22 of header and 4 of data.
    i += uint64_t(size) + 18;
    if (i > UINT32_MAX) break;
  }
  fs.byte_order = saved;
}

// One entry of the note being read; the file stands at its values.
struct note_entry {
  context& ctx;
  const tiff_entry& e;
  note_work& w;
};

// Handlers are chosen by tag number alone, so the make is checked here to keep another maker's use
// of the number from setting the ISO. The first of the two words is dropped.
void read_nikon_iso(note_entry& x) {
  if (!std::strstr(x.ctx.fs.camera_make.data(), "NIKON")) return;
  read_u16(x.ctx);
  x.ctx.fs.iso_value = read_u16(x.ctx);
}

void read_file_number(note_entry& x) {
  // Type 4 is TIFF's unsigned 32-bit integer; other types are ignored.
  if (x.e.type == 4) x.ctx.fs.shot_number = static_cast<int>(read_u32(x.ctx));
}

// Four rationals are required, but only the first two are used, as red and blue; the green
// multipliers stay as they were.
void read_nikon_wb_levels(note_entry& x) {
  if (x.e.count != 4) return;
  x.ctx.fs.camera_mul[0] = static_cast<float>(read_rational(x.ctx));
  x.ctx.fs.camera_mul[2] = static_cast<float>(read_rational(x.ctx));
}

void read_wb_block(note_entry& x) {
  // The exact count and type 7, raw bytes, single out the one layout in which the pair lies 1248
  // bytes in.
  if (x.e.count != 2560 || x.e.type != 7) return;
  x.ctx.in_file.seek(1248, SEEK_CUR);
  read_red_blue_be(x.ctx);
}

void read_pentax_balance(note_entry& x) {
  if (std::strstr(x.ctx.fs.camera_make.data(), "PENTAX"))
    x.ctx.fs.camera_mul[x.e.tag == tag::pentax_blue_balance ? 2 : 0] = u16_over_256(x.ctx);
}

void read_serial(note_entry& x) {
  read_serial_number(x.ctx, x.w);
}

void read_contrast_curve(note_entry& x) {
  // Only the place of the curve is recorded, not its contents. The linearization entry sets the
  // same field, so the later of the two in the directory wins.
  x.ctx.fs.curve_offset = static_cast<int>(x.ctx.in_file.tell() + 2112);
}

void read_linearization(note_entry& x) {
  x.ctx.fs.curve_offset = static_cast<int>(x.ctx.in_file.tell() + 2);
}

void read_color_balance(note_entry& x) {
  read_wb_record(x.ctx, x.w);
}

void read_shutter_count(note_entry& x) {
  descramble_wb_record(x.ctx, x.w);
}

void read_sensor_size(note_entry& x) {
  if (x.e.count != 17) return;
  // The first word is skipped; width comes before height.
  read_u16(x.ctx);
  x.ctx.fs.sensor_width = read_u16(x.ctx);
  x.ctx.fs.sensor_height = read_u16(x.ctx);
}

void read_black_levels(note_entry& x) {
  if (x.e.count != 4) return;
  int sum = 0;
  for (int i = 0; i < 4; i++) sum += read_u16(x.ctx);
  // The mean drops its fraction: 10, 11, 11 and 11 sum to 43 and give 10.
  x.ctx.fs.black_level = sum / 4;
}

void read_wb_levels(note_entry& x) {
  if (x.e.count == 4) read_four_muls(x.ctx, 0, 1, 3, 2);
}

void read_black_levels_32(note_entry& x) {
  if (x.e.count != 4) return;
  // The levels are signed 32-bit values, so four of them could overflow an int; their mean always
  // fits one.
  int64_t sum = 0;
  for (int i = 0; i < 4; i++) sum += static_cast<int32_t>(read_u32(x.ctx));
  x.ctx.fs.black_level = static_cast<int>(sum / 4);
}

void read_capture(note_entry& x) {
  // A 22-byte head and a 22-byte record header make 44, so a block no longer than that holds no
  // record with data.
  if (x.e.count > 44) read_capture_records(x.ctx, x.e.count);
}

void read_wb_record_256(note_entry& x) {
  if (x.e.count != 256 || x.e.type != 7) return;
  x.ctx.in_file.seek(48, SEEK_CUR);
  unsigned a = read_u16(x.ctx), b = read_u16(x.ctx);
  // A stored 256 gives 256 * 508 / 65536 * 1.078, about 2.14.
  x.ctx.fs.camera_mul[0] = static_cast<float>((a * 508) * (1.078 / 65536));
  x.ctx.fs.camera_mul[2] = static_cast<float>((b * 382) * (1.173 / 65536));
}

void read_wb_record_614(note_entry& x) {
  if (x.e.count != 614 || x.e.type != 7) return;
  x.ctx.in_file.seek(188, SEEK_CUR);
  read_red_blue_be(x.ctx);
}

// Nine signed values in 1/256 steps, row by row: 0xFF80 is -128 and gives -0.5. The matrix is
// stored in any case, but marked ready only if its first element is at least 1.
void read_color_matrix(note_entry& x) {
  if (x.e.count != 9) return;
  file_state& fs = x.ctx.fs;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      fs.color_matrix[r][c] = static_cast<int16_t>(read_u16(x.ctx)) / 256.0f;
  fs.matrix_ready = fs.color_matrix[0][0] < 1.0f ? 0 : 1;
}

void read_red_balance(note_entry& x) {
  x.ctx.fs.camera_mul[0] = u16_over_256(x.ctx);
}

void read_blue_balance(note_entry& x) {
  x.ctx.fs.camera_mul[2] = u16_over_256(x.ctx);
}

void read_red_blue(note_entry& x) {
  if (x.e.count == 2) read_red_blue_be(x.ctx);
}

void read_canon_color_data(note_entry& x) {
  const uint32_t n = x.e.count;
  // The length of the table tells its layout, and so how many bytes precede the multipliers: 653
  // entries mean 68 bytes. An unlisted count reads from the very start.
  int skip = n == 582 ? 50 : n == 653 ? 68 : n == 796 ? 126 : 0;
  x.ctx.in_file.seek(skip, SEEK_CUR);
  read_four_muls(x.ctx, 0, 1, 3, 2);
}

struct note_tag_handler {
  unsigned tag;
  void (*handle)(note_entry& x);
};

const note_tag_handler note_handlers[] = {
    {tag::nikon_iso, read_nikon_iso},
    {tag::maker_file_number, read_file_number},
    {tag::nikon_wb_rb_levels, read_nikon_wb_levels},
    {tag::maker_wb_block, read_wb_block},
    {tag::pentax_blue_balance, read_pentax_balance},
    {tag::pentax_red_balance, read_pentax_balance},
    {tag::nikon_serial_number, read_serial},
    {tag::nikon_contrast_curve, read_contrast_curve},
    {tag::nikon_linearization, read_linearization},
    {tag::nikon_color_balance, read_color_balance},
    {tag::nikon_shutter_count, read_shutter_count},
    {tag::maker_sensor_size, read_sensor_size},
    {tag::maker_black_levels, read_black_levels},
    {tag::maker_wb_levels, read_wb_levels},
    {tag::maker_black_levels_32, read_black_levels_32},
    {tag::maker_capture_records, read_capture},
    {tag::maker_wb_record_256, read_wb_record_256},
    {tag::maker_wb_record_614, read_wb_record_614},
    {tag::olympus_color_matrix, read_color_matrix},
    {tag::olympus_red_balance, read_red_balance},
    {tag::olympus_blue_balance, read_blue_balance},
    {tag::olympus_wb_red_blue, read_red_blue},
    {tag::canon_color_data, read_canon_color_data},
};

// The index is built on the first call and reused for later notes. Tags without a handler are
// ignored, and a handler may leave the file anywhere because the caller seeks to the next entry.
void handle_note_tag(context& ctx, const tiff_entry& e, note_work& w) {
  static const tag_index<note_tag_handler> handlers({note_handlers});
  if (const note_tag_handler* h = handlers.find(e.tag)) {
    note_entry x{ctx, e, w};
    h->handle(x);
  }
}

} // namespace

void parse_maker_note(context& ctx) {
  file_state& fs = ctx.fs;
  byte_order_guard keep(ctx);
  int64_t note = ctx.in_file.tell();
  uint8_t head[10];
  read_bytes(ctx, head, sizeof head);
  // Value offsets count from the start of the file unless the note brings its own TIFF header.
  int64_t origin = 0;
  // Notes of these forms are left unread.
  if (begins(head, "KC", 2) || begins(head, "KDK", 3) || begins(head, "MLY", 3)) return;
  if (begins(head, "Nikon", 6)) {
    // A TIFF header of its own follows; offsets count from it.
    origin = ctx.in_file.tell();
    // The order mark is two equal bytes, so it reads correctly before the order is known.
    fs.byte_order = read_u16(ctx);
    if (read_u16(ctx) != 42) return;
    seek_to(ctx, origin, read_u32(ctx));
  } else if (begins(head, "FUJIFILM", 8) || begins(head, "SONY", 4) ||
             begins(head, "Panasonic", 10)) {
    fs.byte_order = 0x4949;
    ctx.in_file.seek(note + 12, SEEK_SET);
  } else if (begins(head, "OLYMP", 6) || begins(head, "LEICA", 6) || begins(head, "Ricoh", 6) ||
             begins(head, "EPSON", 6)) {
    ctx.in_file.seek(note + 8, SEEK_SET);
  } else if (begins(head, "AOC", 4) || begins(head, "QVC", 4)) {
    ctx.in_file.seek(note + 6, SEEK_SET);
  } else {
    // No known opening: the directory is taken to start at the note's first byte, in the caller's
    // byte order.
    ctx.in_file.seek(note, SEEK_SET);
  }
  unsigned entries = read_u16(ctx);
  // Fresh for every note, so a serial number or block from one note cannot be used to unscramble
  // another.
  note_work w;
  for (unsigned i = 0; i < entries && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes);
       i++) {
    tiff_entry e = read_tiff_entry(ctx, origin);
    handle_note_tag(ctx, e, w);
    // The value field is four bytes long and closes the entry, so this is the start of the next
    // one, wherever the handler went.
    ctx.in_file.seek(e.value_field + 4, SEEK_SET);
  }
}

} // namespace ortix
