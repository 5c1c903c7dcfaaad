// SPDX-License-Identifier: MIT
// Canon CIFF heaps (CRW files), the packed white-sample block they carry, and
// the marker-segment walk of camera JPEG files.
#include <cmath>
#include <cstring>

#include "core/limits.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "parsers/parse_util.h"
#include "parsers/parsers.h"
#include "parsers/tags.h"

namespace ortix {

namespace {

// The two words that the white-balance records and the white-sample block
// are XORed with, alternately.
constexpr uint16_t ciff_masks[2] = {
#include "ciff_mask_words.inc"
};

// White-balance record slots by shot-info index.
constexpr int wb_slot[18] = {0, 1, 3, 4, 5, 10, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 8};
constexpr int wb_slot_older[6] = {1, 2, 3, 4, 5, 1};
constexpr int wb_index_eos10d[10] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};

bool model_is(const context& ctx, const char* model) {
  return std::strcmp(text(ctx.fs.camera_model), model) == 0;
}

// State of one heap level: the shot-info index and the mask pair.
struct heap_walk {
  int wb_index = -1;
  uint16_t masks[2] = {0, 0};
};

// What the whole walk gathers: the focal-length record holds the length in
// the units per millimetre that the camera-settings record gives.
struct heap_facts {
  int focal_length = 0;
  int focal_units = 0;
};

void masked_wb_read(context& ctx, const heap_walk& walk, int64_t at) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(at, SEEK_SET);
  float v[4];
  for (int i = 0; i < 4; i++) v[i] = static_cast<float>(read_u16(ctx) ^ walk.masks[i & 1]);
  fs.camera_mul[0] = v[1] / v[0];
  fs.camera_mul[2] = v[2] / v[3];
  if (walk.wb_index == 0) fs.camera_mul[0] = -1;
}

void read_shot_info(context& ctx, heap_walk& walk, int64_t data) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(data + 4, SEEK_SET);
  uint16_t v[6];
  for (uint16_t& x : v) x = read_u16(ctx);
  fs.iso_value = static_cast<float>(50 * std::pow(2.0, v[0] / 32.0 - 4));
  fs.f_number = static_cast<float>(std::pow(2.0, v[2] / 64.0));
  fs.exposure_time = static_cast<float>(std::pow(2.0, -static_cast<int16_t>(v[3]) / 32.0));
  walk.wb_index = v[5] > 17 ? 0 : v[5];
  if ((model_is(ctx, "Canon EOS DIGITAL REBEL") || model_is(ctx, "Canon EOS 300D DIGITAL")) &&
      walk.wb_index == 6)
    walk.wb_index = 7;
}

// Record 0x0032.  Before any shot-info record the index is -1; the slot
// tables then count it as their first entry.
void read_wb_record(context& ctx, const heap_walk& walk, int64_t data) {
  file_state& fs = ctx.fs;
  const int index = walk.wb_index;
  if (model_is(ctx, "Canon EOS D30")) {
    masked_wb_read(ctx, walk, data + 72);
  } else if (walk.masks[0] || walk.masks[1]) {
    int slot = index >= 0 && index < 18 ? wb_slot[index] : 0;
    masked_wb_read(ctx, walk, data + 96 + 8 * slot);
  } else {
    int64_t at = data + 80;
    if (index >= 0 && index < 6) at += 8 * wb_slot_older[index];
    if (fs.camera_mul[0] == 0) masked_wb_read(ctx, walk, at);
  }
}

void read_color_balance(context& ctx, heap_walk& walk, int64_t data) {
  file_state& fs = ctx.fs;
  if (model_is(ctx, "Canon EOS 10D") && walk.wb_index >= 0 && walk.wb_index < 10)
    walk.wb_index = wb_index_eos10d[walk.wb_index];
  int index = walk.wb_index < 0 ? 0 : walk.wb_index;
  ctx.in_file.seek(data + 2 + 8 * int64_t(index), SEEK_SET);
  float a = read_u16(ctx), b = read_u16(ctx), c = read_u16(ctx), d = read_u16(ctx);
  fs.camera_mul[0] = a / b;
  fs.camera_mul[2] = d / c;
}

// entry is the position of the record's 8-byte size and offset fields, which
// hold the value itself for the records kept in the directory.
void handle_record(context& ctx, heap_walk& walk, heap_facts& facts, uint16_t type, uint32_t size,
                   int64_t data, int64_t entry) {
  file_state& fs = ctx.fs;
  auto at = [&](int64_t k) { ctx.in_file.seek(data + k, SEEK_SET); };
  switch (type) {
  case tag::ciff_make_model:
    at(0);
    read_text(ctx, fs.camera_make);
    at(static_cast<int64_t>(std::strlen(text(fs.camera_make))) + 1);
    read_text(ctx, fs.camera_model);
    break;
  case tag::ciff_shot_info:
    read_shot_info(ctx, walk, data);
    break;
  case tag::ciff_camera_info:
    if (size < 52) break; // no focal units in a shorter record
    at(50);
    facts.focal_units = static_cast<int16_t>(read_u16(ctx));
    break;
  case tag::ciff_focal_length:
    ctx.in_file.seek(entry + 2, SEEK_SET);
    facts.focal_length = read_u16(ctx);
    break;
  case tag::ciff_color_info:
    if (model_is(ctx, "Canon PowerShot G1") || model_is(ctx, "Canon PowerShot Pro90 IS")) {
      at(120);
      static constexpr int order[4] = {2, 3, 0, 1};
      for (int c : order) fs.camera_mul[c] = read_u16(ctx);
    } else {
      masked_wb_read(ctx, walk, data + 100);
    }
    break;
  case tag::ciff_wb_record:
    read_wb_record(ctx, walk, data);
    break;
  case tag::ciff_color_balance:
    read_color_balance(ctx, walk, data);
    break;
  case tag::ciff_white_sample:
    if (walk.wb_index == 6 || walk.wb_index == 15) {
      at(0);
      ciff_white_block(ctx);
    }
    break;
  case tag::ciff_sensor_info:
    at(2);
    fs.sensor_width = read_u16(ctx);
    fs.sensor_height = read_u16(ctx);
    break;
  case tag::ciff_capture_time:
    at(0);
    fs.capture_time = static_cast<int32_t>(read_u32(ctx));
    break;
  case tag::ciff_image_info:
    at(12);
    fs.orientation = static_cast<int>(read_u32(ctx));
    break;
  case tag::ciff_exposure_info: {
    at(4);
    float exposure = read_float_bits(ctx);
    float aperture = read_float_bits(ctx);
    fs.exposure_time = static_cast<float>(std::pow(2.0, -exposure));
    fs.f_number = static_cast<float>(std::pow(2.0, aperture / 2.0));
    break;
  }
  case tag::ciff_decoder_table:
    at(0);
    fs.crw_table_set = read_u32(ctx);
    break;
  case tag::ciff_capture_time_value:
    fs.capture_time = static_cast<int32_t>(size);
    break;
  case tag::ciff_flash_info:
    fs.flash_flag = float_from_bits(size);
    break;
  case tag::ciff_exposure_value:
    fs.exposure_value = float_from_bits(size);
    break;
  case tag::ciff_file_number:
    fs.shot_number = static_cast<int>(size);
    break;
  case tag::ciff_jpeg_image: // the full-size JPEG
  case tag::ciff_thumbnail:  // the thumbnail
    offer_thumbnail(ctx, thumb_format::jpeg, data, size);
    break;
  default:
    break;
  }
}

void walk_heap(context& ctx, int64_t offset, int64_t length, int depth, int& budget,
               heap_facts& facts) {
  if (depth > limits::max_recursion_depth) return;
  heap_walk walk;
  if (model_is(ctx, "Canon PowerShot G6") || model_is(ctx, "Canon PowerShot S60") ||
      model_is(ctx, "Canon PowerShot S70") || model_is(ctx, "Canon PowerShot Pro1")) {
    walk.masks[0] = ciff_masks[0];
    walk.masks[1] = ciff_masks[1];
  }
  ctx.in_file.seek(offset + length - 4, SEEK_SET);
  const uint32_t directory = read_u32(ctx);
  ctx.in_file.seek(offset + directory, SEEK_SET);
  const int records = read_u16(ctx);
  if (records == 0 || records > 100) return;
  for (int i = 0; i < records; i++) {
    // Subheaps may point back at their parents; the budget is shared by the
    // whole walk so such a file ends after a bounded number of records.
    if (--budget < 0) return;
    const uint16_t type = read_u16(ctx);
    const uint32_t size = read_u32(ctx);
    const int64_t data = offset + read_u32(ctx);
    const int64_t next = ctx.in_file.tell();
    handle_record(ctx, walk, facts, type, size, data, next - 8);
    if ((type >> 8) == 0x28 || (type >> 8) == 0x30)
      walk_heap(ctx, data, size, depth + 1, budget, facts);
    ctx.in_file.seek(next, SEEK_SET);
  }
}

void parse_heap_at(context& ctx, int64_t offset, int64_t length) {
  int budget = limits::max_walk_records;
  heap_facts facts;
  walk_heap(ctx, offset, length, 0, budget, facts);
  // The shot-info record has no focal length; the heap's own record does.
  if (facts.focal_length > 0 && ctx.fs.focal_length_mm == 0)
    ctx.fs.focal_length_mm =
        static_cast<float>(facts.focal_length) / (facts.focal_units > 0 ? facts.focal_units : 1);
}

} // namespace

void ciff_white_block(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(2, SEEK_CUR);
  if (read_u32(ctx) != 0x00080008) return;
  if (read_u32(ctx) == 0) return;
  const int width = read_u16(ctx);
  if (width != 10 && width != 12) return;
  uint32_t buffer = 0;
  int valid = 0;
  unsigned words = 0;
  for (int row = 0; row < 8; row++)
    for (int col = 0; col < 8; col++) {
      if (valid < width) {
        uint16_t word = read_u16(ctx) ^ ciff_masks[words++ & 1];
        buffer = buffer << 16 | word;
        valid += 16;
      }
      fs.white_sample_block[row][col] =
          static_cast<uint16_t>(buffer << (32 - valid) >> (32 - width));
      valid -= width;
    }
}

void parse_ciff_heap(context& ctx, int offset, int length) {
  parse_heap_at(ctx, offset, length);
}

int parse_jpeg_segments(context& ctx, int offset) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(offset, SEEK_SET);
  if (ctx.in_file.getc() != 0xFF || ctx.in_file.getc() != 0xD8) return 0;
  while (ctx.in_file.getc() == 0xFF) {
    const int marker = ctx.in_file.getc();
    if ((marker >> 4) == 0xD) break;
    fs.byte_order = 0x4D4D;
    const int length = read_u16(ctx);
    const int64_t start = ctx.in_file.tell();
    // A segment holding a CIFF heap starts with the heap's byte-order mark.
    fs.byte_order = read_u16(ctx);
    const uint32_t heap = read_u32(ctx);
    if (read_u32(ctx) == 0x48454150) parse_heap_at(ctx, start + heap, int64_t(length) - 2 - heap);
    parse_tiff_header(ctx, static_cast<int>(start + 6));
    // Lengths below 2 step back onto the length bytes, which are not a
    // marker, so the walk still ends.
    ctx.in_file.seek(start + length - 2, SEEK_SET);
  }
  return 1;
}

} // namespace ortix
