// SPDX-License-Identifier: MIT
// Rules for Fuji, Konica, Minolta and Pentax cameras and for the industrial
// and web cameras known only by their file size.
#include <cstdio>
#include <cstring>

#include "core/cfa_layouts.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "identify/probes.h"
#include "identify/rule_table.h"

namespace ortix::rules {

namespace {

// Super CCD: the visible area is cut from the middle of the stored area, and
// the picture is the 45-degree layout of it.
void fuji_super_ccd(context& ctx) {
  file_state& fs = ctx.fs;
  // The rule matches models that begin with FinePix, so index 7 is the first character after that
  // word. Both model comparisons below rely on this.
  char* model = fs.camera_model.data();
  int h, w;
  if (std::strcmp(model + 7, "S2Pro") == 0) {
    // Inserts the space that this model name lacks, turning FinePixS2Pro into FinePix S2Pro. The
    // source is a literal, so nothing overlaps.
    std::strcpy(model + 7, " S2Pro");
    h = 2144;
    w = 2880;
    fs.orientation = 6;
  } else {
    h = fs.image_height;
    w = fs.image_width;
    fs.white_level = 15872;
  }
  // Centers the visible area: a stored height of 2200 and a visible height of 2144 give top = 28.
  // The offset is counted in two-byte samples, hence the factor 2. This has to happen while
  // sensor_width and sensor_height still describe the stored frame, because both may be changed
  // below.
  int64_t top = (int64_t{fs.sensor_height} - h) / 2;
  int64_t left = (int64_t{fs.sensor_width} - w) / 2;
  fs.data_start = wrap32(fs.data_start + (top * fs.sensor_width + left) * 2);
  if (fs.fuji_secondary == 1) {
    if (std::strcmp(model + 7, " S3Pro") == 0) {
      // The secondary image follows the primary one.
      fs.data_start = wrap32(fs.data_start + int64_t{fs.sensor_width} * fs.sensor_height * 2 *
                                                 ctx.opt.opt_secondary);
    } else {
      // Primary and secondary samples share each stored row.
      fs.sensor_width = wrap32(int64_t{fs.sensor_width} * 2);
      // The raw width has just been doubled, so adding it as a byte count moves by one original
      // row of two-byte samples. An original width of 1000 becomes 2000, and 2000 bytes are 1000
      // samples, which is where the secondary half of the row starts. With opt_secondary at 0 the
      // offset stays on the primary samples.
      fs.data_start = wrap32(fs.data_start + int64_t{fs.sensor_width} * ctx.opt.opt_secondary);
    }
  }
  int layout = fs.fuji_layout ? 1 : 0;
  // The rotated picture is as wide as the diagonal width plus the share of the height. For w =
  // 2880 and h = 2144, layout 0 gives 1440 + 2144 = 3584 by 3583, and layout 1 gives 2880 + 1072 =
  // 3952 by 3951. The raw height becomes the visible height, while the raw width remains the
  // length of a stored row.
  fs.fuji_diag_width = layout ? w : w >> 1;
  fs.sensor_height = h;
  fs.image_width = wrap32(int64_t{fs.fuji_diag_width} + (h >> layout));
  fs.image_height = wrap32(int64_t{fs.image_width} - 1);
  fs.raw_loader = fuji_load_raw;
  if ((fs.fuji_diag_width & 1) == 0) fs.cfa_pattern = cfa::gbrg;
}

// Konica files keep their multipliers big-endian at the current position,
// for colors 0, 2, 1, 3 in that order.
void konica_tail(context& ctx) {
  file_state& fs = ctx.fs;
  fs.raw_loader = unpacked_load_raw;
  fs.white_level = 991;
  fs.byte_order = 0x4D4D;
  // The byte order is set above because these reads depend on it. The index swaps the two low bits
  // of c: 1 gives 2, 2 gives 1, while 0 and 3 map to themselves.
  for (int c = 0; c < 4; c++) fs.camera_mul[((c & 1) << 1) | (c >> 1)] = read_u16(ctx);
  minolta_multiplier_default(ctx);
}

void konica_at_2032(context& ctx) {
  ctx.in_file.seek(2032, SEEK_SET);
  konica_tail(ctx);
}

// The DiMAGE G models by the digit at index 8 of the model.
struct dimage_g_row {
  char digit;
  // Where the multipliers begin; konica_tail reads them from there.
  long seek_to;
  settings set;
};
constexpr dimage_g_row dimage_g_table[] = {
    {'4', 2078, {.data_start = 5056, .height = 1716, .width = 2304, .pre_mul = {1.602, {}, 1.441}}},
    {'5', 1936, {.data_start = 4016, .height = 1956, .width = 2607, .raw_width = 2624}},
    {'6', 2030, {.data_start = 4032, .height = 2136, .width = 2848}},
};

// The rule has already chosen the unpacked loader and white level 3965, which stay for models that
// match no branch. Each branch stores its multipliers, if it has any, before the default is tried,
// so the default cannot replace them.
void minolta_models(context& ctx) {
  file_state& fs = ctx.fs;
  const char* model = text(fs.camera_model);
  if (model_begins_with(ctx, "DiMAGE A")) {
    if (model_is_text(ctx, "DiMAGE A200")) fs.cfa_pattern = cfa::gbrg;
    // Index 8 is the character right after "DiMAGE A": the A1 gets 3979, and the A2 and A200 get
    // 4095.
    fs.white_level = model[8] == '1' ? 3979 : 4095;
    fs.raw_loader = bitpacked_12_load_raw;
    minolta_multiplier_default(ctx);
  } else if (model_begins_with(ctx, "ALPHA") || model_begins_with(ctx, "DYNAX") ||
             model_begins_with(ctx, "MAXXUM")) {
    // The new name is written into the buffer the old one occupies, so the text is copied first;
    // snprintf must not read from its own output. The last byte is cleared to guarantee an end.
    text64 old = fs.camera_model;
    old.back() = 0;
    // Skips the old series name and its space: six characters for ALPHA and DYNAX, seven for
    // MAXXUM. "MAXXUM 7D" and "ALPHA 7D" both become "DYNAX 7D".
    std::snprintf(fs.camera_model.data(), fs.camera_model.size(), "DYNAX %s",
                  old.data() + 6 + (old[0] == 'M'));
    fs.white_level = 4091;
    fs.raw_loader = bitpacked_12_load_raw;
    minolta_multiplier_default(ctx);
  } else if (model_begins_with(ctx, "DiMAGE G")) {
    for (const dimage_g_row& row : dimage_g_table) {
      if (model[8] != row.digit) continue;
      apply_settings(ctx, row.set);
      ctx.in_file.seek(row.seek_to, SEEK_SET);
      break;
    }
    // Comes after the row so that it holds for the whole G series. The tail must be last: it reads
    // at the position the row selected, and it replaces the rule's white level 3965 with 991.
    fs.cfa_pattern = cfa::grbg;
    konica_tail(ctx);
  } else {
    minolta_multiplier_default(ctx);
  }
}

void pentax_ist_d(context& ctx) {
  file_state& fs = ctx.fs;
  if (model_is_text(ctx, "*ist D")) {
    fs.raw_loader = unpacked_load_raw;
    return;
  }
  fs.raw_loader = bitpacked_12_load_raw;
  // Index 6 follows "*ist D", so "*ist DS" loses two rows and other variants keep their height.
  if (fs.camera_model[6] == 'S') adjust(fs.image_height, -2);
}

constexpr settings optio_s_8bit = {
    .height = 1540, .width = 2064, .loader = eight_bit_load_raw, .pre_mul = {1.391, {}, 1.188}};
constexpr settings optio_s_12bit = {.height = 1544,
                                    .width = 2068,
                                    .raw_width = 3136,
                                    .loader = bitpacked_12_load_raw,
                                    .white = 3964,
                                    .pre_mul = {1.137, {}, 1.453}};

void pentax_optio_s(context& ctx) {
  // 3178560 is 2064 x 1540, one byte for each pixel of the 8-bit layout. Any other size is taken
  // as the 12-bit layout. The red and blue camera multipliers are scaled by four in the 8-bit case
  // alone.
  if (file_size(ctx) == 3178560) {
    apply_settings(ctx, optio_s_8bit);
    ctx.fs.camera_mul[0] *= 4;
    ctx.fs.camera_mul[2] *= 4;
  } else {
    apply_settings(ctx, optio_s_12bit);
  }
}

// The 3320AF writes either byte order; big-endian data has a different layout.
void byte_order_check(context& ctx) {
  file_state& fs = ctx.fs;
  // 3145728 is 2048 x 1536, half the byte size of a frame with two-byte samples, so the order is
  // inferred from data around the middle of the picture.
  ctx.in_file.seek(3145728, SEEK_SET);
  fs.byte_order = infer_byte_order(ctx, 65536);
  if (fs.byte_order != 0x4D4D) return;
  fs.data_start = 65592;
  // The size must be reduced before the model name is built from it: 2048 x 1536 becomes 2020 x
  // 1520, and the model reads "2020x1520". The raw width stays 2048, so the row length in the file
  // is unaffected.
  adjust(fs.image_height, -16);
  adjust(fs.image_width, -28);
  fs.white_level = 62912;
  set_text(fs.camera_make, "ISG");
  std::snprintf(fs.camera_model.data(), fs.camera_model.size(), "%dx%d", fs.image_width,
                fs.image_height);
}

// The exact S5100 and S5500 rule must stay ahead of the FinePix prefix, or those two would be laid
// out as Super CCD pictures. "Optio S" is an exact match, so "Optio S4" goes on to the rule after
// it.
constexpr camera_rule rule_list[] = {
    {model_is("FinePix S5100", "FinePix S5500"), {.loader = unpacked_load_raw, .white = 15872}},
    {model_begins("FinePix"), {}, fuji_super_ccd},
    {model_is("RD175"),
     {.data_start = 513,
      .height = 986,
      .width = 1534,
      .pattern = cfa::grbg,
      .loader = rd175_load_raw}},
    {model_is("Digital Camera KD-400Z"),
     {.data_start = 4034, .height = 1712, .width = 2312, .raw_width = 2336},
     konica_at_2032},
    {model_is("Digital Camera KD-510Z"),
     {.data_start = 4032,
      .height = 1956,
      .width = 2607,
      .raw_width = 2624,
      .pattern = cfa::grbg,
      .pre_mul = {1.297, {}, 1.438}},
     konica_at_2032},
    {make_is_nocase("MINOLTA"), {.loader = unpacked_load_raw, .white = 3965}, minolta_models},
    {model_begins("*ist D"), {}, pentax_ist_d},
    {model_is("Optio S"), {}, pentax_optio_s},
    {model_begins("Optio S4"),
     {.height = 1737,
      .width = 2324,
      .raw_width = 3520,
      .loader = bitpacked_12_load_raw,
      .white = 3962,
      .pre_mul = {1.98, {}, 1.57}}},
    {model_is("STV680 VGA"),
     {.height = 484,
      .width = 644,
      .pattern = cfa::bggr,
      .loader = eight_bit_load_raw,
      .black = 16,
      .orientation = 2,
      .pre_mul = {1.097, {}, 1.128}}},
    {model_is("KAI-0340"),
     {.data_start = 3840,
      .height = 477,
      .width = 640,
      .loader = unpacked_load_raw,
      .byte_order = 0x4949,
      .pre_mul = {1.561, {}, 2.454}}},
    {model_is("531C"),
     {.height = 1200,
      .width = 1600,
      .pattern = cfa::gbrg,
      .loader = unpacked_load_raw,
      .pre_mul = {{}, 1.218}}},
    {model_is("F-145C"), {.height = 1040, .width = 1392, .loader = eight_bit_load_raw}},
    {model_is("F-201C"), {.height = 1200, .width = 1600, .loader = eight_bit_load_raw}},
    {model_is("F-510C"),
     {.height = 1958, .width = 2588, .white = 65520},
     [](context& ctx) {
       // 2588 x 1958 is about 5.07 million pixels, so the file holds roughly 5.07 million bytes at
       // one byte per sample and 10.13 million at two. The limit of 7.5 million lies between them.
       ctx.fs.raw_loader = file_size(ctx) < 7500000 ? eight_bit_load_raw : unpacked_load_raw;
     }},
    {model_is("F-810C"),
     {.height = 2469, .width = 3272, .loader = unpacked_load_raw, .white = 65520}},
    {model_is("A782"),
     {.height = 3000, .width = 2208, .pattern = cfa::grbg, .white = 65472},
     [](context& ctx) {
       // The same test by size: 2208 x 3000 gives 6.62 million bytes at one byte per sample and
       // 13.25 million at two.
       ctx.fs.raw_loader = file_size(ctx) < 10000000 ? eight_bit_load_raw : unpacked_load_raw;
     }},
    {model_is("3320AF"),
     {.height = 1536,
      .width = 2048,
      .raw_width = 2048,
      .pattern = cfa::grbg,
      .loader = unpacked_load_raw,
      .white = 1023,
      .pre_mul = {1.717, {}, 1.138}},
     byte_order_check},
};

} // namespace

std::span<const camera_rule> fuji_minolta_rules() {
  return rule_list;
}

} // namespace ortix::rules
