// Maker notes: the private directory a camera maker stores in the EXIF
// maker-note tag.  The note's first bytes tell its form, which fixes the byte
// order, where the entries begin and what value offsets count from; the
// entries then give white balance, black level, ISO, orientation and the
// locations of tone curves.  The caller's byte order is restored on return.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/readers.h"
#include "parsers/tiff_internal.h"

namespace ortix {

// clang-format off
// The two tables that descramble the encrypted white-balance record of newer
// Nikon notes: the first indexed by the low byte of the serial number, the
// second by the XOR of the four bytes of the shutter count.
const uint8_t nikon_serial_table[256] = {
    193, 191, 109,  13,  89, 197,  19, 157, 131,  97, 107,  79, 199, 127,  61,  61,
     83,  89, 227, 199, 233,  47, 149, 167, 149,  31, 223, 127,  43,  41, 199,  13,
    223,   7, 239, 113, 137,  61,  19,  61,  59,  19, 251,  13, 137, 193, 101,  31,
    179,  13, 107,  41, 227, 251, 239, 163, 107,  71, 127, 149,  53, 167,  71,  79,
    199, 241,  89, 149,  53,  17,  41,  97, 241,  61, 179,  43,  13,  67, 137, 193,
    157, 157, 137, 101, 241, 233, 223, 191,  61, 127,  83, 151, 229, 233, 149,  23,
     29,  61, 139, 251, 199, 227, 103, 167,   7, 241, 113, 167,  83, 181,  41, 137,
    229,  43, 167,  23,  41, 233,  79, 197, 101, 109, 107, 239,  13, 137,  73,  47,
    179,  67,  83, 101,  29,  73, 163,  19, 137,  89, 239, 107, 239, 101,  29,  11,
     89,  19, 227,  79, 157, 179,  41,  67,  43,   7,  29, 149,  89,  89,  71, 251,
    229, 233,  97,  71,  47,  53, 127,  23, 127, 239, 127, 149, 149, 113, 211, 163,
     11, 113, 163, 173,  11,  59, 181, 251, 163, 191,  79, 131,  29, 173, 233,  47,
    113, 101, 163, 229,   7,  53,  61,  13, 181, 233, 229,  71,  59, 157, 239,  53,
    163, 191, 179, 223,  83, 211, 151,  83,  73, 113,   7,  53,  97, 113,  47,  67,
     47,  17, 223,  23, 151, 251, 149,  59, 127, 107, 211,  37, 191, 173, 199, 197,
    197, 181, 139, 239,  47, 211,   7, 107,  37,  73, 149,  37,  73, 109, 113, 199,
};
const uint8_t nikon_count_table[256] = {
    167, 188, 201, 173, 145, 223, 133, 229, 212, 120, 213,  23,  70, 124,  41,  76,
     77,   3, 233,  37, 104,  17, 134, 179, 189, 247, 111,  97,  34, 162,  38,  52,
     42, 190,  30,  70,  20, 104, 157,  68,  24, 194,  64, 244, 126,  95,  27, 173,
     11, 148, 182, 103, 180,  11, 225, 234, 149, 156, 102, 220, 231,  93, 108,   5,
    218, 213, 223, 122, 239, 246, 219,  31, 130,  76, 192, 104,  71, 161, 189, 238,
     57,  80,  86,  74, 221, 223, 165, 248, 198, 218, 202, 144, 202,   1,  66, 157,
    139,  12, 115,  67, 117,   5, 148, 222,  36, 179, 128,  52, 229,  44, 220, 155,
     63, 202,  51,  69, 208, 219,  95, 245,  82, 195,  33, 218, 226,  34, 114, 107,
     62, 208,  91, 168, 135, 140,   6,  93,  15, 221,   9,  25, 147, 208, 185, 252,
    139,  15, 132,  96,  51,  28, 155,  69, 241, 240, 163, 148,  58,  18, 119,  51,
     77,  68, 120,  40,  60, 158, 253, 101,  87,  22, 148, 107, 251,  89, 208, 200,
     34,  54, 219, 210,  99, 152,  67, 161,   4, 135, 134, 247, 166,  38, 187, 214,
     89,  77, 191, 106,  46, 170,  43, 239, 230, 120, 182,  78, 224,  47, 220, 124,
    190,  87,  25,  50, 126,  42, 208, 184, 186,  41,   0,  60,  82, 125, 168,  73,
     59,  45, 235,  37,  73, 250, 163, 170,  57, 167, 197, 167,  80,  17,  54, 251,
    198, 103,  74, 245, 165,  18, 101, 126, 176, 223, 175,  78, 179,  97, 127,  47,
};
// clang-format on

namespace {

// Puts the byte order back on every way out of the note, including the early returns. Copying is
// disabled, since each copy would restore the order again at its own end.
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

// n may be at most the ten bytes of head. Where it counts the terminator, as 6 does for "Nikon",
// the note must hold a zero byte there too.
bool begins(const uint8_t* head, const char* form, size_t n) {
  return std::memcmp(head, form, n) == 0;
}

float u16_over_256(context& ctx) {
  // Fixed point with eight fraction bits: 384 gives 1.5.
  return read_u16(ctx) / 256.0f;
}

// Four 16-bit multipliers stored in the given channel order.
void read_four_muls(context& ctx, int c0, int c1, int c2, int c3) {
  // Each argument is the channel that receives the next stored value: with 0, 2, 1, 3 the second
  // value goes to channel 2.
  const int order[4] = {c0, c1, c2, c3};
  for (int c : order) ctx.fs.camera_mul[c] = read_u16(ctx);
}

// The big-endian red and blue pair that several forms end in.
void read_red_blue_be(context& ctx) {
  // The order must change before the two reads. Channel 1 is not touched.
  ctx.fs.byte_order = 0x4D4D; // kept until the note ends
  ctx.fs.camera_mul[0] = u16_over_256(ctx);
  ctx.fs.camera_mul[2] = u16_over_256(ctx);
}

// Working values of one note.
struct note_work {
  // These values carry over from one entry to a later one: tags 29 and 151 fill them, and tag 167
  // uses them to unlock the white balance.
  uint32_t serial_number = 0;
  uint32_t wb_version = 0;
  // Starts as zeros, so a record cut short by the end of the file has defined contents.
  uint8_t wb_block[324] = {};
};

void read_serial_number(context& ctx, note_work& w) {
  int c;
  while ((c = ctx.in_file.getc()) != EOF && c != 0 && tiff_spend(ctx, 1)) {
    // A character that is no digit still counts, by its code modulo 10: 'A' is 65 and adds 5. The
    // number may wrap in 32 bits, which does no harm to the low byte that serves as the table
    // index.
    uint32_t digit = c >= '0' && c <= '9' ? uint32_t(c - '0') : uint32_t(c % 10);
    w.serial_number = w.serial_number * 10 + digit;
  }
}

void read_wb_record(context& ctx, note_work& w) {
  // Four ASCII digits are packed as hexadecimal ones: "0102" becomes 0x102, the form the cases
  // below use.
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
  // The 0x2xx records are scrambled, and the shutter count needed to open them comes with tag 167,
  // so the block is only stored here. Versions outside that range leave the multipliers alone.
  if (w.wb_version < 0x200 || w.wb_version > 0x2FF) return;
  if (w.wb_version != 0x205) ctx.in_file.seek(280, SEEK_CUR);
  ctx.in_file.read(w.wb_block, 1, sizeof w.wb_block);
}

void descramble_wb_record(context& ctx, note_work& w) {
  // Also covers a note in which no white-balance record came first: the version is then still 0
  // and there is nothing to open.
  if (w.wb_version < 0x200 || w.wb_version > 0x2FF) return;
  unsigned ci = nikon_serial_table[w.serial_number & 0xFF];
  uint8_t count[4];
  read_bytes(ctx, count, 4);
  // XOR gives the same index whatever the byte order of the count, and the index of four bytes
  // stays within the table's 256 entries.
  unsigned cj = nikon_count_table[count[0] ^ count[1] ^ count[2] ^ count[3]];
  // The key is a running sum of a running sum, modulo 256. With ci = 193 and cj = 167, a starts at
  // 18528 & 255 = 96; the first byte is XORed with (167 + 96) & 255 = 7, then a becomes 33 and the
  // second byte is XORed with 40. Each key depends on those before it, so the block must be
  // processed from its first byte.
  unsigned a = (ci * 96) & 0xFF, b = cj;
  for (uint8_t& byte : w.wb_block) {
    b = (b + a) & 0xFF;
    byte = static_cast<uint8_t>(byte ^ b);
    a = (a + ci) & 0xFF;
  }
  // The multipliers stand 14 bytes into a version 0x205 block and 6 bytes into the others, stored
  // for channels 0, 1, 3, 2.
  const uint8_t* p = w.wb_block + (w.wb_version == 0x205 ? 14 : 6);
  const int order[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; i++) ctx.fs.camera_mul[order[i]] = peek_u16(ctx, p + 2 * i);
}

// Records of a little-endian capture block; one of them holds the picture
// orientation as stored (not the TIFF orientation code).
void read_capture_records(context& ctx, uint32_t count) {
  file_state& fs = ctx.fs;
  uint16_t saved = fs.byte_order;
  fs.byte_order = 0x4949;
  // Skips the head of the block; i below starts at the same 22 to stay in step with the file.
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
    // A record takes 22 bytes of tag, gap and size, then size - 4 more, which makes size + 18.
    // With size 10, six bytes are skipped and i grows by 28.
    i += uint64_t(size) + 18;
    if (i > UINT32_MAX) break;
  }
  fs.byte_order = saved;
}

// Expects the file at the entry's values. One tag number can mean different things in different
// notes, so many cases first test the make, count or type and otherwise change nothing.
void handle_note_tag(context& ctx, const tiff_entry& e, note_work& w) {
  file_state& fs = ctx.fs;
  switch (e.tag) {
  case 2:
    // The make must have been set before the note is parsed, or the speed is not taken. The first
    // of the two values is skipped.
    if (!std::strstr(fs.camera_make.data(), "NIKON")) break;
    read_u16(ctx);
    fs.iso_value = read_u16(ctx);
    break;
  case 8:
    if (e.type == 4) fs.shot_number = static_cast<int>(read_u32(ctx));
    break;
  case 12:
    if (e.count != 4) break;
    // Only the first two of the four rationals are used, for channels 0 and 2.
    fs.camera_mul[0] = static_cast<float>(read_rational(ctx));
    fs.camera_mul[2] = static_cast<float>(read_rational(ctx));
    break;
  case 20:
    if (e.count != 2560 || e.type != 7) break;
    ctx.in_file.seek(1248, SEEK_CUR);
    read_red_blue_be(ctx);
    break;
  case 27:
  case 28:
    // Tag 27 sets channel 2 and tag 28 channel 0.
    if (std::strstr(fs.camera_make.data(), "PENTAX"))
      fs.camera_mul[e.tag == 27 ? 2 : 0] = u16_over_256(ctx);
    break;
  case 29:
    read_serial_number(ctx, w);
    break;
  case 140:
    // Only the place of the curve is noted, as a position in the file; the curve is not read here.
    fs.curve_offset = static_cast<int>(ctx.in_file.tell() + 2112);
    break;
  case 150:
    fs.curve_offset = static_cast<int>(ctx.in_file.tell() + 2);
    break;
  case 151:
    read_wb_record(ctx, w);
    break;
  case 167:
    // Works only if tags 29 and 151 came earlier in the directory.
    descramble_wb_record(ctx, w);
    break;
  case 224:
    if (e.count != 17) break;
    read_u16(ctx);
    fs.sensor_width = read_u16(ctx);
    fs.sensor_height = read_u16(ctx);
    break;
  case 512:
    if (e.count != 4) break;
    {
      int sum = 0;
      for (int i = 0; i < 4; i++) sum += read_u16(ctx);
      // One level for the whole sensor: 510, 512, 512 and 514 give 512.
      fs.black_level = sum / 4;
    }
    break;
  case 513:
    if (e.count == 4) read_four_muls(ctx, 0, 1, 3, 2);
    break;
  case 1025:
    if (e.count != 4) break;
    {
      // The values are signed 32-bit numbers, and four of them can exceed 32 bits, hence the wider
      // sum.
      int64_t sum = 0;
      for (int i = 0; i < 4; i++) sum += static_cast<int32_t>(read_u32(ctx));
      fs.black_level = static_cast<int>(sum / 4);
    }
    break;
  case 3585:
    // The first record is read only if 22 + 22 is below the count, so 44 bytes or fewer cannot
    // hold one.
    if (e.count > 44) read_capture_records(ctx, e.count);
    break;
  case 3712:
    if (e.count != 256 || e.type != 7) break;
    {
      ctx.in_file.seek(48, SEEK_CUR);
      unsigned a = read_u16(ctx), b = read_u16(ctx);
      // Scales the stored number by fixed factors: a = 256 gives about 2.139, and b = 256 below
      // about 1.750.
      fs.camera_mul[0] = static_cast<float>((a * 508) * (1.078 / 65536));
      fs.camera_mul[2] = static_cast<float>((b * 382) * (1.173 / 65536));
    }
    break;
  case 3840:
    if (e.count != 614 || e.type != 7) break;
    ctx.in_file.seek(188, SEEK_CUR);
    read_red_blue_be(ctx);
    break;
  case 4113:
    if (e.count != 9) break;
    // Nine signed numbers with eight fraction bits, row by row: 0xFF80 is -128 and gives -0.5.
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++)
        fs.color_matrix[r][c] = static_cast<int16_t>(read_u16(ctx)) / 256.0f;
    // A first element below 1 leaves the matrix stored but not marked ready for use.
    fs.matrix_ready = fs.color_matrix[0][0] < 1.0f ? 0 : 1;
    break;
  case 4119:
    fs.camera_mul[0] = u16_over_256(ctx);
    break;
  case 4120:
    fs.camera_mul[2] = u16_over_256(ctx);
    break;
  case 8209:
    if (e.count == 2) read_red_blue_be(ctx);
    break;
  case 16385: {
    // The entry's count tells the layout and so how far in the multipliers stand; with an unlisted
    // count they are read from the start.
    int skip = e.count == 582 ? 50 : e.count == 653 ? 68 : e.count == 796 ? 126 : 0;
    ctx.in_file.seek(skip, SEEK_CUR);
    read_four_muls(ctx, 0, 1, 3, 2);
    break;
  }
  default:
    break;
  }
}

} // namespace

// Expects the file at the first byte of the note. The form sets the byte order, the origin and the
// first entry; then each entry is read and handed to handle_note_tag in file order.
void parse_maker_note(context& ctx) {
  file_state& fs = ctx.fs;
  byte_order_guard keep(ctx);
  int64_t note = ctx.in_file.tell();
  uint8_t head[10];
  read_bytes(ctx, head, sizeof head);
  // Value offsets count from the start of the file unless the form has a header of its own.
  int64_t origin = 0;
  // Notes of these forms are left unread.
  if (begins(head, "KC", 2) || begins(head, "KDK", 3) || begins(head, "MLY", 3)) return;
  if (begins(head, "Nikon", 6)) {
    // A TIFF header of its own follows; offsets count from it.
    origin = ctx.in_file.tell();
    fs.byte_order = read_u16(ctx);
    // 42 is the fixed number of a TIFF header; anything else means that no directory can be found.
    if (read_u16(ctx) != 42) return;
    seek_to(ctx, origin, read_u32(ctx));
  } else if (begins(head, "FUJIFILM", 8) || begins(head, "SONY", 4) ||
             begins(head, "Panasonic", 10)) {
    fs.byte_order = 0x4949;
    ctx.in_file.seek(note + 12, SEEK_SET);
  } else if (begins(head, "OLYMP", 6) || begins(head, "LEICA", 6) || begins(head, "Ricoh", 6) ||
             begins(head, "EPSON", 6)) {
    // These forms, like the ones below, keep the caller's byte order.
    ctx.in_file.seek(note + 8, SEEK_SET);
  } else if (begins(head, "AOC", 4) || begins(head, "QVC", 4)) {
    ctx.in_file.seek(note + 6, SEEK_SET);
  } else {
    // With no known head the entries begin at once, so the ten bytes read for the test must be
    // given back.
    ctx.in_file.seek(note, SEEK_SET);
  }
  unsigned entries = read_u16(ctx);
  // One set of working values per note, so nothing carries over into the next one.
  note_work w;
  for (unsigned i = 0; i < entries && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes);
       i++) {
    tiff_entry e = read_tiff_entry(ctx, origin);
    handle_note_tag(ctx, e, w);
    // The handlers leave the file anywhere; this returns to the entry that follows.
    ctx.in_file.seek(e.value_field + 4, SEEK_SET);
  }
}

} // namespace ortix
