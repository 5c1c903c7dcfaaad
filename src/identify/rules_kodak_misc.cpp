// SPDX-License-Identifier: MIT
// Rules for Imacon, Sinar, Leaf, Panasonic, Olympus, Sony, Kodak, Rollei,
// Casio and Nucore cameras.
#include <cstdio>
#include <cstring>

#include "core/cfa_layouts.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "identify/rule_table.h"
#include "processing/processing.h"

namespace ortix::rules {

namespace {

void imacon(context& ctx) {
  file_state& fs = ctx.fs;
  // Twelve bytes per column are six rows of two-byte samples, and six more bytes are three
  // columns. The picture therefore starts at row 6, column 3; the width loses ten columns in
  // total, so seven of them lie on the right.
  fs.data_start = wrap32(fs.data_start + int64_t{fs.sensor_width} * 12 + 6);
  fs.image_width = wrap32(int64_t{fs.sensor_width} - 10);
  fs.image_height = wrap32(int64_t{fs.sensor_height} - 6);
  fs.orientation = fs.image_height > fs.sensor_width ? 5 : 3;
  // The product is taken in 64 bits and the division drops the remainder: 4080 x 4080 is 16646400
  // pixels and gives "Ixpress 16-Mp".
  std::snprintf(fs.camera_model.data(), fs.camera_model.size(), "Ixpress %d-Mp",
                static_cast<int>(int64_t{fs.image_width} * fs.image_height / 1000000));
}

// Sinar files in a Photoshop container give their size in its header.
void sinar(context& ctx) {
  // Without the Photoshop signature, the size already identified stays in place, together with the
  // loader and white level of the rule.
  if (!head_has(ctx, 0, "8BPS")) return;
  file_state& fs = ctx.fs;
  ctx.in_file.seek(14, SEEK_SET);
  // The header holds the height at byte 14 and the width right after it at byte 18, so the two
  // reads must stay in this order.
  fs.image_height = static_cast<int>(read_u32(ctx));
  fs.image_width = static_cast<int>(read_u32(ctx));
  fs.cfa_pattern = cfa::grbg;
  fs.data_start = 68;
}

// First treats the file as a mosaic, with compression 99 meaning lossless JPEG. A pattern of 0
// then replaces the loader, the white level and the model together, whatever the compression was.
void leaf(context& ctx) {
  file_state& fs = ctx.fs;
  fs.raw_loader = fs.compression == 99 ? jpeg_lossless_load_raw : unpacked_load_raw;
  set_text(fs.camera_model, "Valeo");
  fs.white_level = 16383;
  if (fs.cfa_pattern != 0) return;
  // Full-color data: a Volare back.
  fs.raw_loader = leaf_load_raw;
  fs.white_level = 65535;
  set_text(fs.camera_model, "Volare");
}

void panasonic(context& ctx) {
  file_state& fs = ctx.fs;
  // The width found by identification selects the layout, and the cases then replace it with the
  // visible width. For 3880 the data also starts 12 bytes later, which is six two-byte samples.
  // Other widths are kept and get just a white level.
  switch (fs.image_width) {
  case 3880:
    adjust(fs.data_start, 12);
    fs.white_level = 63472;
    fs.image_width = 3858;
    break;
  case 3304:
    fs.white_level = 63820;
    fs.image_width = 3288;
    break;
  default:
    fs.white_level = 65520;
  }
}

void olympus_e300(context& ctx) {
  file_state& fs = ctx.fs;
  adjust(fs.image_width, -20);
  fs.raw_loader = olympus_e300_load_raw;
  fs.white_level = 4095;
  // The limit is 15 x 1024 x 1024 bytes. Larger files hold unpacked samples on a wider scale, so
  // the loader and the white level have to change together.
  if (file_size(ctx) > 15728640) {
    fs.raw_loader = unpacked_load_raw;
    fs.white_level = 64560;
  }
}

// Reached by Olympus files that none of the model rules before it took. Models not named here keep
// the pattern that identification found.
void olympus_patterns(context& ctx) {
  if (model_is_text(ctx, "C5050Z") || model_is_text(ctx, "C8080WZ"))
    ctx.fs.cfa_pattern = cfa::bggr;
  else if (model_is_text(ctx, "SP500UZ"))
    ctx.fs.cfa_pattern = cfa::gbrg;
}

// Kodak model adjustments, then the decoder by compression code, then the
// small DC cameras.
struct kodak_model_row {
  const char* model;
  settings set;
  // Columns taken off image_width. With left = 2, a trim of 4 skips two columns at the left edge
  // and gives up two more at the right; 0 keeps the width.
  int trim_width;
};
// Names are compared in full, so DCS460 does not catch DCS460A. Rows with pattern 0 and one color
// describe sensors without a color mosaic.
constexpr kodak_model_row kodak_models[] = {
    {"NC2000F", {.left = 2}, 4},
    {"EOSDCS3B", {.left = 2}, 4},
    {"EOSDCS1", {.left = 2}, 4},
    {"DCS420", {.left = 2}, 4},
    {"DCS460", {.left = 2}, 4},
    {"DCS460A", {.left = 2, .pattern = 0, .colors = 1}, 4},
    {"DCS660M", {.pattern = 0, .colors = 1, .black = 214}, 0},
    {"DCS760M", {.pattern = 0, .colors = 1}, 0},
};

// Shared by both picture sizes of the DC2x cameras. The width is absent because it depends on the
// file size and is set by the caller.
constexpr settings kodak_dc2x = {.height = 242,
                                 .pattern = cfa::my_gc,
                                 .colors = 4,
                                 .loader = kodak_easy_load_raw,
                                 .pre_mul = {{}, 1.179, 1.209, 1.036},
                                 .matrix = builtin_matrix::kodak_dc2x};

// Works in three steps, each able to replace what the one before stored: model row, loader by
// compression code, then the DC cameras. Returns 1 for an unknown compression code, and
// apply_camera_rules hands that to its caller. The code is checked before the DC models, so these
// too need one of the listed codes.
int kodak(context& ctx) {
  file_state& fs = ctx.fs;
  const char* model = text(fs.camera_model);
  // Set before the table is searched, because the monochrome rows must be able to replace it with
  // 0.
  fs.cfa_pattern = cfa::grbg;
  for (const kodak_model_row& row : kodak_models) {
    if (std::strcmp(model, row.model) != 0) continue;
    adjust(fs.image_width, -row.trim_width);
    apply_settings(ctx, row.set);
    break;
  }
  switch (fs.compression) {
  case 0:
  case 1:
    fs.raw_loader = kodak_easy_load_raw;
    break;
  case 7:
    fs.raw_loader = jpeg_lossless_load_raw;
    break;
  case 32867: // only the DC models below get a decoder
    break;
  case 65000:
    // 32803 is the TIFF code for color filter array data, which keeps its mosaic pattern.
    // Otherwise the data is YCC: both sides are rounded up to even, and pattern 0 marks full-color
    // pixels.
    if (fs.photometric == 32803) {
      fs.raw_loader = kodak_delta_load_raw;
    } else {
      round_up_even(fs.image_height);
      round_up_even(fs.image_width);
      fs.raw_loader = kodak_ycc_load_raw;
      fs.cfa_pattern = 0;
    }
    break;
  default:
    std::fprintf(ctx.err, "%s: %s %s uses unsupported compression method %d.\n", fs.in_name.c_str(),
                 text(fs.camera_make), model, fs.compression);
    return 1;
  }
  // Matches the text anywhere in the name and shortens the model to DC25. The next test reads the
  // changed name, so this camera also enters the DC2 branch, with the new data_start as its base.
  if (std::strstr(model, "DC25")) {
    set_text(fs.camera_model, "DC25");
    fs.data_start = 15424;
  }
  if (model_begins_with(ctx, "DC2")) {
    bool small = file_size(ctx) < 100000;
    fs.image_width = small ? 249 : 501;
    fs.sensor_width = small ? 256 : 512;
    // Skips one stored row and one more byte, so sensor_width has to be set first. For a DC25 this
    // gives 15424 + 257 = 15681 with the small picture and 15424 + 513 = 15937 with the large one.
    adjust(fs.data_start, fs.sensor_width + 1);
    apply_settings(ctx, kodak_dc2x);
  } else if (model_is_text(ctx, "Digital Camera 40")) {
    apply_settings(ctx, {.model = "DC40",
                         .data_start = 1152,
                         .height = 512,
                         .width = 768,
                         .loader = kodak_dc40_load_raw});
  } else if (std::strstr(model, "DC50")) {
    apply_settings(ctx, {.model = "DC50",
                         .data_start = 19712,
                         .height = 512,
                         .width = 768,
                         .loader = kodak_dc40_load_raw});
  } else if (std::strstr(model, "DC120")) {
    // The camera renders its 848 x 976 sites as a 4:3 picture: a site is
    // about 1.53 times as wide as it is tall.
    apply_settings(
        ctx, {.model = "DC120", .height = 976, .width = 848, .pixel_aspect = 976.0 * 4 / 3 / 848});
    // Replaces the loader chosen by the switch above, where code 7 had selected lossless JPEG.
    fs.raw_loader = fs.compression == 7 ? kodak_jpeg_stub_load_raw : dc120_load_raw;
  }
  return 0;
}

// The raw width tells the two layouts apart. For 1316, the left margin of 6 and the width of 1300
// leave 10 columns at the right; for 2568, 8 + 2560 uses the full row. Other widths keep the size
// already identified.
void rollei(context& ctx) {
  file_state& fs = ctx.fs;
  if (fs.sensor_width == 1316)
    apply_settings(ctx, {.height = 1030, .width = 1300, .top = 1, .left = 6});
  else if (fs.sensor_width == 2568)
    apply_settings(ctx, {.height = 1960, .width = 2560, .top = 2, .left = 8});
}

// Pictures 2598 wide need another decoder, pattern and orientation; the others keep the unpacked
// loader and pattern of the rule.
void nucore(context& ctx) {
  if (ctx.fs.image_width != 2598) return;
  apply_settings(ctx, {.pattern = cfa::bggr, .loader = nucore_load_raw, .orientation = 2});
}

// The E-1 to E-500 and C770UZ rules stand before the general OLYMPUS rule, which would otherwise
// take them and choose the interlaced loader. The Kodak rule is the one entry with a checked
// action, so it alone can make the list return 1.
constexpr camera_rule rule_list[] = {
    {make_is("Imacon"),
     {.pattern = cfa::grbg,
      .loader = unpacked_load_raw,
      .white = 65535,
      .pre_mul = {1.963, {}, 1.43}},
     imacon},
    {make_is("Sinar"), {.loader = unpacked_load_raw, .white = 16383}, sinar},
    {make_is("Leaf"), {}, leaf},
    {make_is("LEICA", "Panasonic"), {.loader = unpacked_load_raw}, panasonic},
    {model_is("E-1"),
     {.pattern = cfa::grbg, .loader = unpacked_load_raw, .white = 65520, .black = 1024}},
    {model_is("E-10"), {.loader = unpacked_load_raw, .white = 65520, .black = 2048}},
    {model_begins("E-20"), {.loader = unpacked_load_raw, .white = 65472, .black = 2560}},
    {model_is("E-300", "E-500"), {}, olympus_e300},
    {model_is("C770UZ"),
     {.height = 1718, .width = 2304, .pattern = cfa::bggr, .loader = nikon_compact_load_raw}},
    {make_is("OLYMPUS"), {.loader = olympus_interlaced_load_raw}, olympus_patterns},
    {model_is("N Digital"),
     {.data_start = 6656,
      .height = 2047,
      .width = 3072,
      .pattern = cfa::grbg,
      .loader = bitpacked_12_load_raw,
      .white = 3870}},
    {model_is("DSC-F828"),
     {.data_start = 862144,
      .width = 3288,
      .left = 5,
      .pattern = cfa::re_gb,
      .colors = 4,
      .loader = sony_load_raw}},
    {model_is("DSC-V3"),
     {.data_start = 787392, .width = 3109, .left = 59, .loader = sony_load_raw}},
    {model_is("DSC-R1"), {.width = 3925, .loader = unpacked_load_raw, .byte_order = 0x4D4D}},
    {model_begins("P850"), {.white = 3964}},
    {kodak_without_decoder(), {}, nullptr, kodak},
    {model_is("Fotoman Pixtura"),
     {.data_start = 3632,
      .height = 512,
      .width = 768,
      .pattern = cfa::grbg,
      .loader = kodak_dc40_load_raw,
      .matrix = builtin_matrix::fotoman_pixtura}},
    {make_is("Rollei"),
     {.pattern = cfa::bggr, .loader = rollei_10bit_load_raw, .pre_mul = {1.8, {}, 1.3}},
     rollei},
    {model_is("PC-CAM 600"),
     {.data_start = 1024,
      .height = 768,
      .width = 1024,
      .pattern = cfa::gbrg,
      .loader = eight_bit_load_raw,
      .pre_mul = {1.14, {}, 2.73}}},
    {model_is("QV-2000UX"),
     {.data_start = 3264, .height = 1208, .width = 1632, .loader = eight_bit_load_raw}},
    {file_size_is(3217760),
     {.height = 1546, .width = 2070, .raw_width = 2080, .loader = eight_bit_load_raw}},
    {model_is("QV-4000"),
     {.height = 1700, .width = 2260, .loader = unpacked_load_raw, .white = 65535}},
    {model_is("QV-5700"), {.height = 1924, .width = 2576, .loader = qv5700_load_raw}},
    {model_is("QV-R51"),
     {.height = 1926,
      .width = 2576,
      .raw_width = 3904,
      .loader = bitpacked_12_load_raw,
      .pre_mul = {1.34, {}, 1.672}}},
    {model_is("EX-S100"),
     {.height = 1544,
      .width = 2058,
      .raw_width = 3136,
      .loader = bitpacked_12_load_raw,
      .pre_mul = {1.631, {}, 1.106}}},
    {model_is("EX-Z50"),
     {.height = 1931,
      .width = 2570,
      .raw_width = 3904,
      .loader = bitpacked_12_load_raw,
      .pre_mul = {2.529, {}, 1.185}}},
    {model_is("EX-Z55"),
     {.height = 1960,
      .width = 2570,
      .raw_width = 3904,
      .loader = bitpacked_12_load_raw,
      .pre_mul = {1.52, {}, 1.316}}},
    {model_is("EX-P505"),
     {.height = 1928,
      .width = 2568,
      .raw_width = 3852,
      .loader = bitpacked_12_load_raw,
      .pre_mul = {2.07, {}, 1.88}}},
    {file_size_is(9313536),
     {.height = 2142,
      .width = 2844,
      .raw_width = 4288,
      .loader = bitpacked_12_load_raw,
      .pre_mul = {1.797, {}, 1.219}}},
    {model_is("EX-P700"),
     {.height = 2318,
      .width = 3082,
      .raw_width = 4672,
      .loader = bitpacked_12_load_raw,
      .pre_mul = {1.758, {}, 1.504}}},
    {make_is("Nucore"), {.pattern = cfa::grbg, .loader = unpacked_load_raw}, nucore},
};

} // namespace

std::span<const camera_rule> kodak_misc_rules() {
  return rule_list;
}

} // namespace ortix::rules
