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

namespace {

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

bool begins(const uint8_t* head, const char* form, size_t n) {
  return std::memcmp(head, form, n) == 0;
}

float u16_over_256(context& ctx) {
  return read_u16(ctx) / 256.0f;
}

// Four 16-bit multipliers stored in the given channel order.
void read_four_muls(context& ctx, int c0, int c1, int c2, int c3) {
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
  uint32_t serial_number = 0;
  uint32_t wb_version = 0;
  uint8_t wb_block[324] = {};
};

void read_serial_number(context& ctx, note_work& w) {
  int c;
  while ((c = ctx.in_file.getc()) != EOF && c != 0 && tiff_spend(ctx, 1)) {
    uint32_t digit = c >= '0' && c <= '9' ? uint32_t(c - '0') : uint32_t(c % 10);
    w.serial_number = w.serial_number * 10 + digit;
  }
}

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
  if (w.wb_version != 0x205) ctx.in_file.seek(280, SEEK_CUR);
  ctx.in_file.read(w.wb_block, 1, sizeof w.wb_block);
}

void descramble_wb_record(context& ctx, note_work& w) {
  if (w.wb_version < 0x200 || w.wb_version > 0x2FF) return;
  unsigned ci = nikon_serial_table[w.serial_number & 0xFF];
  uint8_t count[4];
  read_bytes(ctx, count, 4);
  unsigned cj = nikon_count_table[count[0] ^ count[1] ^ count[2] ^ count[3]];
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
  uint16_t saved = fs.byte_order;
  fs.byte_order = 0x4949;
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
    i += uint64_t(size) + 18;
    if (i > UINT32_MAX) break;
  }
  fs.byte_order = saved;
}

void handle_note_tag(context& ctx, const tiff_entry& e, note_work& w) {
  file_state& fs = ctx.fs;
  switch (e.tag) {
  case 2:
    if (!std::strstr(fs.camera_make.data(), "NIKON")) break;
    read_u16(ctx);
    fs.iso_value = read_u16(ctx);
    break;
  case 8:
    if (e.type == 4) fs.shot_number = static_cast<int>(read_u32(ctx));
    break;
  case 12:
    if (e.count != 4) break;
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
    if (std::strstr(fs.camera_make.data(), "PENTAX"))
      fs.camera_mul[e.tag == 27 ? 2 : 0] = u16_over_256(ctx);
    break;
  case 29:
    read_serial_number(ctx, w);
    break;
  case 140:
    fs.curve_offset = static_cast<int>(ctx.in_file.tell() + 2112);
    break;
  case 150:
    fs.curve_offset = static_cast<int>(ctx.in_file.tell() + 2);
    break;
  case 151:
    read_wb_record(ctx, w);
    break;
  case 167:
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
      fs.black_level = sum / 4;
    }
    break;
  case 513:
    if (e.count == 4) read_four_muls(ctx, 0, 1, 3, 2);
    break;
  case 1025:
    if (e.count != 4) break;
    {
      int64_t sum = 0;
      for (int i = 0; i < 4; i++) sum += static_cast<int32_t>(read_u32(ctx));
      fs.black_level = static_cast<int>(sum / 4);
    }
    break;
  case 3585:
    if (e.count > 44) read_capture_records(ctx, e.count);
    break;
  case 3712:
    if (e.count != 256 || e.type != 7) break;
    {
      ctx.in_file.seek(48, SEEK_CUR);
      unsigned a = read_u16(ctx), b = read_u16(ctx);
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
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++)
        fs.color_matrix[r][c] = static_cast<int16_t>(read_u16(ctx)) / 256.0f;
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

void parse_maker_note(context& ctx) {
  file_state& fs = ctx.fs;
  byte_order_guard keep(ctx);
  int64_t note = ctx.in_file.tell();
  uint8_t head[10];
  read_bytes(ctx, head, sizeof head);
  int64_t origin = 0;
  if (begins(head, "KC", 2) || begins(head, "KDK", 3) || begins(head, "MLY", 3)) return;
  if (begins(head, "Nikon", 6)) {
    // A TIFF header of its own follows; offsets count from it.
    origin = ctx.in_file.tell();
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
    ctx.in_file.seek(note, SEEK_SET);
  }
  unsigned entries = read_u16(ctx);
  note_work w;
  for (unsigned i = 0; i < entries && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes);
       i++) {
    tiff_entry e = read_tiff_entry(ctx, origin);
    handle_note_tag(ctx, e, w);
    ctx.in_file.seek(e.value_field + 4, SEEK_SET);
  }
}

} // namespace ortix
