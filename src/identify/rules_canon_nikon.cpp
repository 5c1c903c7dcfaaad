// SPDX-License-Identifier: MIT
// Maker defaults, and the rules for Foveon, Canon and Nikon cameras (and the
// cameras that share Nikon's headerless file sizes).
#include <cstring>

#include "core/cfa_layouts.h"
#include "decoders/decoders.h"
#include "decoders/registry.h"
#include "identify/probes.h"
#include "identify/rule_table.h"
#include "processing/processing.h"

namespace ortix::rules {

namespace {

// Called through the table row for raw width 2144. The width does not prove the model, so other
// cameras with that width get the row's size but keep their colors and pattern.
void canon_g1_colors(context& ctx) {
  if (!model_is_text(ctx, "PowerShot G1")) return;
  ctx.fs.color_count = 4;
  ctx.fs.cfa_pattern = cfa::gm_yc;
}

// Canon by raw width, visible size given directly.
constexpr canon_width_row canon_table_a[] = {
    // raw width, height, width, top, left, further settings
    {2144, 1550, 2088, 8, 4, canon_g1_colors},
    {2224, 1448, 2176, 6, 48},
    {2376, 1720, 2312, 6, 12},
    {2672, 1960, 2616, 6, 12},
    {3152, 2056, 3088, 12, 64, nullptr, 4000},
    {3160, 2328, 3112, 12, 44},
    {3344, 2472, 3288, 6, 4},
};

// Canon by raw width, visible size = sensor area less the margins.
constexpr canon_width_row canon_table_b[] = {
    // raw width, -, -, top, left, further settings
    {3516, 0, 0, 14, 42},
    {3596, 0, 0, 12, 74},
    {4476, 0, 0, 34, 90},
    {5108, 0, 0, 13, 98, nullptr, 3712},
};

// Copies the row for the current raw width into the crop and image size. Width 3516 in the second
// table gives crop_left 42 and image_width 3516 - 42 = 3474, with the height being sensor_height -
// 14. A white level in the row, such as 4000 for width 3152, replaces the 4095 of the maker
// defaults. If no row fits, nothing changes, so the rule must pass the same table here as in its
// condition.
void apply_canon_width(context& ctx, std::span<const canon_width_row> table) {
  file_state& fs = ctx.fs;
  for (const canon_width_row& row : table) {
    if (row.raw_width != fs.sensor_width) continue;
    fs.crop_top = row.top;
    fs.crop_left = row.left;
    fs.image_height = row.height ? row.height : fs.sensor_height - row.top;
    fs.image_width = row.width ? row.width : fs.sensor_width - row.left;
    if (row.white) fs.white_level = *row.white;
    if (row.extra) row.extra(ctx);
    return;
  }
}

// The condition keeps a view of the table, not a copy, so the table must have static storage like
// the two above.
constexpr condition canon_width_in(std::span<const canon_width_row> table) {
  return {test::canon_raw_width, nullptr, nullptr, 0, table};
}

// Doubles the direction that was stored at reduced resolution. An image 1000 wide and 400 high has
// 800 < 1000 and gets y_stretch 2; at 500 high the two sides are equal and nothing is stretched.
// The product is taken in 64 bits so that a huge height cannot overflow.
void foveon_stretch(context& ctx) {
  file_state& fs = ctx.fs;
  if (int64_t(fs.image_height) * 2 < fs.image_width) fs.y_stretch = 2;
  if (fs.image_height > fs.image_width) fs.x_stretch = 2;
}

// The D100 may store plain data under the compressed code: it then holds
// three more columns per row, padded by three more.
void d100_width(context& ctx) {
  file_state& fs = ctx.fs;
  // The loader tested here is the one the maker defaults picked. The raw width is derived from the
  // already widened image width, so the order matters: 3000 becomes 3003, and the raw width then
  // becomes 3006.
  if (fs.compression == 34713 && decoder_of(fs.raw_loader).fixed_width) {
    adjust(fs.image_width, 3);
    fs.sensor_width = wrap32(int64_t{fs.image_width} + 3);
  }
}

// Separates cameras that share one file size. The probe is consulted just for files without a
// capture time; a file with one keeps the model it has. An E995 returns early with the pattern of
// the rule, while the others get a different pattern, a four-color matrix and their own
// multipliers. The fourth multiplier is left alone.
void e990_or_e995(context& ctx) {
  file_state& fs = ctx.fs;
  if (fs.capture_time == 0 && nikon_probe_e995(ctx) == 1) set_text(fs.camera_model, "E995");
  if (model_is_text(ctx, "E995")) return;
  fs.cfa_pattern = cfa::gm_yc;
  builtin_color_matrix(ctx, builtin_matrix::nikon_four_color);
  fs.pre_mul[0] = 1.196;
  fs.pre_mul[1] = 1.246;
  fs.pre_mul[2] = 1.018;
}

// Used both by the rule for model E2500 and by the action for E2100, when the probe decides
// against that model. No loader is given, so the one chosen earlier stays.
constexpr settings e2500_settings = {
    .model = "E2500", .height = 1204, .width = 1616, .pattern = cfa::yc_gm, .colors = 4};

constexpr settings e2100_settings = {
    .height = 1206, .width = 1616, .loader = nikon_compact_load_raw, .pre_mul = {1.945, {}, 1.04}};

// A nonzero capture time settles the matter as E2100 without running the probe. Otherwise a probe
// result of 1 means E2100, and any other result renames the camera to E2500 and gives it four
// colors.
void e2100_or_e2500(context& ctx) {
  bool e2100 = ctx.fs.capture_time != 0 || nikon_probe_e2100(ctx) == 1;
  apply_settings(ctx, e2100 ? e2100_settings : e2500_settings);
}

constexpr settings optio_33wr_settings = {.make = "PENTAX",
                                          .model = "Optio 33WR",
                                          .pattern = cfa::bggr,
                                          .orientation = 1,
                                          .pre_mul = {1.331, {}, 1.82}};

// The rule has already stored its size, loader and multipliers. Result 2 changes just the names,
// while result 0 also replaces the multipliers, so 1.818 and 1.618 become 1.331 and 1.82. The list
// ends with this rule, so the new names are not matched against later rules.
void e3700_or_kin(context& ctx) {
  switch (nikon_probe_e3700(ctx)) {
  case 2:
    set_text(ctx.fs.camera_make, "OLYMPUS");
    set_text(ctx.fs.camera_model, "C740UZ");
    break;
  case 0:
    apply_settings(ctx, optio_33wr_settings);
    break;
  default: // Nikon E3700
    break;
  }
}

void e4300_or_z2(context& ctx) {
  file_state& fs = ctx.fs;
  if (fs.capture_time == 0 && minolta_probe_z2(ctx) == 1) {
    set_text(fs.camera_make, "Minolta");
    set_text(fs.camera_model, "DiMAGE Z2");
  }
  // Looks at the first letter of the make, whether it was set just above or came from the file.
  // Any make that begins with M therefore gets this loader, and others keep the one they have.
  if (fs.camera_make[0] == 'M') fs.raw_loader = nikon_compact_load_raw;
}

// Order decides between overlapping conditions. A Canon file whose raw width is in the first table
// never reaches the EOS rules below it, and a file of 4771840 bytes is settled by its size before
// its model is compared with E2100 or E2500. D1 is an exact match, which lets D1X pass on to its
// own rule.
constexpr camera_rule rule_list[] = {
    {foveon_file(),
     {.pattern = cfa::full_color, .loader = x3f_load_raw, .matrix = builtin_matrix::foveon},
     foveon_stretch},
    {model_is("PowerShot 600"),
     {.height = 613,
      .width = 854,
      .pattern = cfa::gm_cy_mg_cy,
      .colors = 4,
      .loader = powershot600_load_raw}},
    {model_is("PowerShot A5", "PowerShot A5 Zoom"),
     {.height = 773,
      .width = 960,
      .raw_width = 992,
      .pattern = cfa::cy_gm_cy_mg,
      .colors = 4,
      .loader = powershot_10bit_load_raw}},
    {model_is("PowerShot A50"),
     {.height = 968,
      .width = 1290,
      .raw_width = 1320,
      .pattern = cfa::cy_mg_yc_gm_cy_gm_yc_mg,
      .colors = 4,
      .loader = powershot_10bit_load_raw}},
    {model_is("PowerShot Pro70"),
     {.height = 1024,
      .width = 1552,
      .pattern = cfa::yc_mg_cy_gm_yc_gm_cy_mg,
      .colors = 4,
      .loader = powershot_10bit_load_raw}},
    {model_is("PowerShot Pro90 IS"), {.width = 1896, .pattern = cfa::gm_yc, .colors = 4}},
    {canon_width_in(canon_table_a),
     {},
     [](context& ctx) { apply_canon_width(ctx, canon_table_a); }},
    {model_is("EOS D2000C"),
     {.pattern = cfa::grbg},
     [](context& ctx) { ctx.fs.black_level = ctx.fs.tone_curve[200]; }},
    {model_is("EOS-1D"),
     {.data_start = 288912,
      .height = 1662,
      .width = 2496,
      .raw_height = 1662,
      .raw_width = 2496,
      .pattern = cfa::grbg}},
    {model_is("EOS-1DS"),
     {.data_start = 289168,
      .height = 2718,
      .width = 4082,
      .raw_height = 2718,
      .raw_width = 4082,
      .pattern = cfa::grbg}},
    {canon_width_in(canon_table_b),
     {},
     [](context& ctx) { apply_canon_width(ctx, canon_table_b); }},
    {model_is("D1"),
     {},
     [](context& ctx) {
       // Scales the multipliers read from the file instead of replacing them, so a zero, meaning
       // nothing was read, stays zero. Green is left as it is.
       ctx.fs.camera_mul[0] *= 0.4857685009487666;
       ctx.fs.camera_mul[2] *= 0.807570977917981;
     }},
    {model_is("D1X"),
     {},
     [](context& ctx) {
       // Drops four columns and marks the rows for doubling in height.
       adjust(ctx.fs.image_width, -4);
       ctx.fs.y_stretch = 2;
     }},
    {model_begins("D50", "D70"),
     {.white = 3923},
     [](context& ctx) { adjust(ctx.fs.image_width, -1); }},
    {model_is("D100"), {.white = 3908}, d100_width},
    {model_begins("D2H"), {.left = 6}, [](context& ctx) { adjust(ctx.fs.image_width, -14); }},
    {model_is("D2X"), {}, [](context& ctx) { adjust(ctx.fs.image_width, -8); }},
    {file_size_is(1581060),
     {.height = 963,
      .width = 1287,
      .raw_width = 1632,
      .pattern = cfa::cy_mg,
      .colors = 4,
      .loader = nikon_interlaced_load_raw,
      .white = 1012,
      .pre_mul = {1.2085, 1.0943, {}, 1.1103},
      .matrix = builtin_matrix::nikon_four_color}},
    {file_size_is(2465792),
     {.height = 1203,
      .width = 1616,
      .raw_width = 2048,
      .pattern = cfa::yc_gm,
      .colors = 4,
      .loader = nikon_interlaced_load_raw,
      .white = 989,
      .pre_mul = {1.18193, {}, 1.16452, 1.1725},
      .matrix = builtin_matrix::nikon_four_color}},
    {file_size_is(4771840),
     {.height = 1540,
      .width = 2064,
      .pattern = cfa::mg_cy,
      .colors = 4,
      .loader = nikon_packed12_load_raw},
     e990_or_e995},
    {model_is("E2100"), {}, e2100_or_e2500},
    {model_is("E2500"), e2500_settings},
    {file_size_is(4775936),
     {.height = 1542,
      .width = 2064,
      .loader = nikon_compact_load_raw,
      .pre_mul = {1.818, {}, 1.618}},
     e3700_or_kin},
    {file_size_is(5869568), {.height = 1710, .width = 2288, .pattern = cfa::bggr}, e4300_or_z2},
    {model_is("E4500"), {.height = 1708, .width = 2288, .pattern = cfa::gm_yc, .colors = 4}},
    {file_size_is(7438336), {.height = 1924, .width = 2576, .pattern = cfa::gm_yc, .colors = 4}},
    {model_is("R-D1"),
     {.loader = nikon_packed12_load_raw},
     [](context& ctx) { ctx.fs.compression = 34713; }},
};

} // namespace

std::span<const camera_rule> canon_nikon_rules() {
  return rule_list;
}

// Gives Canon and Nikon files a loader before the list is searched, which rules without a loader
// of their own depend on. The d100_width action and the four-color Canon rules without a loader
// build on this choice. The makes Canon and NIKON must match exactly, while OLYMPUS is compared as
// a prefix, so longer forms of that name count too.
void apply_maker_defaults(context& ctx) {
  file_state& fs = ctx.fs;
  const char* make = text(fs.camera_make);
  if (std::strcmp(make, "Canon") == 0) {
    // The text at byte 6 marks Canon's own container, whose data needs the Canon decoder; other
    // Canon files are read as lossless JPEG. The Canon width rules and the PowerShot rules may
    // still replace the loader or the white level.
    fs.raw_loader =
        head_has(ctx, 6, "HEAPCCDR") ? canon_compressed_load_raw : jpeg_lossless_load_raw;
    fs.white_level = 4095;
  }
  if (std::strcmp(make, "NIKON") == 0)
    fs.raw_loader =
        nikon_probe_compressed(ctx) == 1 ? nikon_compressed_load_raw : nikon_packed12_load_raw;
  // An odd height of 1023 becomes 1024; an even one is unchanged.
  if (std::strncmp(make, "OLYMPUS", 7) == 0) round_up_even(fs.image_height);
}

} // namespace ortix::rules
