// SPDX-License-Identifier: MIT
// The maker defaults and the ordered per-camera rules, fed with the state that
// identification leaves before them (normalised make and model, geometry from
// the parsers, the default pattern) over in-memory files of the right size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decoders/decoders.h"
#include "identify/probes.h"
#include "identify/rules.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::byte_writer;
using ortix::test::test_context;

namespace {

// Translates a decoder's function pointer into a short name, so the table below can state
// expectations as text and a failed comparison prints names instead of addresses. A null pointer
// gives "none", which cases use to say that no rule chose a decoder. A decoder absent from the
// list gives "other", so a case expecting a new decoder needs an entry here first.
std::string loader_name(loader_fn f) {
  // Being static, the list is built on the first call and shared by all later ones. Each function
  // may appear once only, since the search stops at the first match.
  static const std::pair<loader_fn, const char*> names[] = {
      {unpacked_load_raw, "unpacked"},
      {eight_bit_load_raw, "eight_bit"},
      {bitpacked_12_load_raw, "bitpacked_12"},
      {powershot_10bit_load_raw, "powershot_10bit"},
      {qv5700_load_raw, "qv5700"},
      {rollei_10bit_load_raw, "rollei_10bit"},
      {olympus_e300_load_raw, "olympus_e300"},
      {olympus_interlaced_load_raw, "olympus_interlaced"},
      {nikon_packed12_load_raw, "nikon_packed12"},
      {nikon_interlaced_load_raw, "nikon_interlaced"},
      {nikon_compact_load_raw, "nikon_compact"},
      {rd175_load_raw, "rd175"},
      {nucore_load_raw, "nucore"},
      {jpeg_lossless_load_raw, "jpeg_lossless"},
      {canon_compressed_load_raw, "canon_compressed"},
      {nikon_compressed_load_raw, "nikon_compressed"},
      {fuji_load_raw, "fuji"},
      {leaf_load_raw, "leaf"},
      {kodak_dc40_load_raw, "kodak_dc40"},
      {kodak_jpeg_stub_load_raw, "kodak_jpeg_stub"},
      {dc120_load_raw, "dc120"},
      {kodak_easy_load_raw, "kodak_easy"},
      {kodak_delta_load_raw, "kodak_delta"},
      {kodak_ycc_load_raw, "kodak_ycc"},
      {sony_load_raw, "sony"},
      {powershot600_load_raw, "powershot600"},
      {x3f_load_raw, "x3f"},
  };
  // Null is answered before the search because "no decoder set" is a valid expected result,
  // distinct from a decoder the list doesn't know.
  if (!f) return "none";
  for (auto& [fn, name] : names)
    if (fn == f) return name;
  return "other";
}

// What a case expects; unset fields are not checked.
struct expect {
  // For the two texts a null pointer means "not checked". A case that sets them compares the whole
  // string as it stands after the rules, so it also catches a rule that renames the camera.
  const char* make = nullptr;
  const char* model = nullptr;
  // An optional keeps "expected to be 0" apart from "not checked": eos1d_width_table_first sets
  // data_start to 0 to show that the fixed EOS-1D offset was not applied.
  std::optional<int> data_start{};
  std::optional<int> height{};
  std::optional<int> width{};
  std::optional<int> raw_height{};
  std::optional<int> raw_width{};
  std::optional<int> top{};
  std::optional<int> left{};
  // Two bits per cell, lowest bits first. 0x94 is 10 01 01 00, read from the low end as 0, 1, 1,
  // 2, which is R G G B; 0x61 gives 1, 0, 2, 1, or G R B G. With four colors the same codes stand
  // for other filters: 0x1E reads 2, 3, 1, 0 and is reported as CYMG. Zero is expected for
  // full-color and single-color data.
  std::optional<uint32_t> pattern{};
  std::optional<int> colors{};
  std::optional<std::string> loader{};
  std::optional<int> white{};
  std::optional<int> black{};
  std::optional<int> orientation{};
  std::optional<uint16_t> byte_order{};
  // Each channel is optional by itself. A case listing three values, such as {1.42f, 1, 1.25f},
  // leaves the fourth unchecked, while {1, 1, 1, 0} also requires the fourth to be 0.
  std::optional<float> pre_mul[4]{};
  std::optional<float> camera_mul[4]{};
  std::optional<int> x_stretch{};
  std::optional<int> y_stretch{};
  std::optional<int> fuji_diag_width{};
  // The fixed matrix chosen, by its first entry; 0 when none was applied.
  std::optional<float> matrix00{};
};

// One row of the table: the camera as identification names it, a file to run on, and the state
// wanted afterwards. The test applies fill to the bytes before the context exists and setup to the
// context just before the rules run.
struct rule_case {
  const char* name;
  const char* make;
  const char* model;
  // Many rules are chosen by exact size or by a size threshold, so this value often decides the
  // outcome by itself. The f510c cases differ only here: 7499999 bytes select eight_bit and
  // 7500000 select unpacked.
  size_t file_size; // 0: a small file
  // A plain function pointer, so only captureless lambdas and named functions fit. Values that
  // vary between cases are therefore passed as template arguments, as in geometry and compression.
  void (*setup)(context&);
  void (*fill)(std::vector<uint8_t>&);
  expect want;
};

// These two do nothing, which lets the test call setup and fill for every row without testing for
// null.
void no_setup(context&) {}
void no_fill(std::vector<uint8_t>&) {}

// Copies the characters without the closing zero and does not check bounds; the caller picks a
// position where the whole text fits the buffer.
void put_text(std::vector<uint8_t>& b, size_t at, const char* s) {
  std::memcpy(b.data() + at, s, std::strlen(s));
}
// Stores the high byte first whatever the host's order is: 300 is 0x012C and becomes 01 2C. Bits
// above the low 16 are dropped.
void put_be16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
// Built from two big-endian halves, the upper one first, so 2000 is stored as 00 00 07 D0.
void put_be32(std::vector<uint8_t>& b, size_t at, unsigned v) {
  put_be16(b, at, v >> 16);
  put_be16(b, at + 2, v & 0xFFFF);
}

// Tails and heads that the probes look at.
void crw_head(std::vector<uint8_t>& b) {
  // The decoder of a Canon file depends on this mark: canon_crw_default has it and expects
  // canon_compressed, while canon_table_b has no such head and expects jpeg_lossless.
  put_text(b, 6, "HEAPCCDR");
}
void e995_tail(std::vector<uint8_t>& b) {
  // Each of the four values fills 500 of the last 2000 bytes, well over the 200 of each that the
  // probe asks for. The buffer must hold at least 2000 bytes.
  const uint8_t values[] = {0x00, 0x55, 0xAA, 0xFF};
  for (size_t i = 0; i < 2000; i++) b[b.size() - 2000 + i] = values[i % 4];
}
void e2100_packing(std::vector<uint8_t>& b) {
  // The packing covers 1024 groups of 12 bytes, so the buffer needs at least 12288 bytes. In each
  // group four bytes have their two lowest bits set and four others have bits 4 and 5 set; the
  // remaining four bytes are left alone.
  for (size_t g = 0; g < 1024; g++) {
    for (size_t i : {1, 6, 8, 11}) b[g * 12 + i] = 0x03;
    for (size_t i : {2, 4, 7, 9}) b[g * 12 + i] = 0x30;
  }
}
// The last 952 bytes in runs of four: `even` in runs 0, 2, ..., `odd` in 1, 3, ...
template <uint8_t even, uint8_t odd> void e3700_tail(std::vector<uint8_t>& b) {
  // Dividing by 4 numbers the runs: offsets 0 to 3 are run 0 and get `even`, 4 to 7 are run 1 and
  // get `odd`. The 952 bytes make 238 runs, 119 of each kind, so the two totals differ only
  // through the byte values.
  for (size_t i = 0; i < 952; i++) b[b.size() - 952 + i] = (i / 4) % 2 ? odd : even;
}
// One byte that is not zero inside the last 424 bytes is enough for the Z2 probe, and the last
// byte of the file lies in that range for any size.
void last_byte_set(std::vector<uint8_t>& b) {
  b.back() = 1;
}
void d100_compressed(std::vector<uint8_t>& b) {
  // The D100 probe looks from the start of the data, which is 0 in the case that uses this. Byte
  // 255 is 15 + 15 * 16, the last byte of the sixteenth group of 16; the probe's own test sets
  // byte 15, the last of the first group.
  b[255] = 1;
}
// Konica multipliers, big-endian, at the given position.
template <size_t at> void konica_muls(std::vector<uint8_t>& b) {
  // Four different values, 100, 200, 300 and 400, make the channel order visible. The cases expect
  // {100, 300, 200, 400}: the second stored value goes to channel 2 and the third to channel 1.
  // With equal values a wrong order would pass unnoticed.
  for (unsigned c = 0; c < 4; c++) put_be16(b, at + 2 * c, 100 * (c + 1));
}
// A smooth ramp of 16-bit samples at 3145728 in either byte order.
template <bool big> void ramp_at_3m(std::vector<uint8_t>& b) {
  // The 65536 samples take 131072 bytes from 3145728 on, so this fill fits only a large file such
  // as the 6291456-byte one of the 3320AF cases.
  for (size_t i = 0; i < 65536; i++) {
    // Values climb from 1000 to 1765 in steps of 3 and then start again. Read in the wrong order,
    // a step of 3 turns into one of 768, which makes the true order clearly the smoother one.
    unsigned v = 1000 + (i & 255) * 3;
    size_t at = 3145728 + 2 * i;
    // For big-endian data the high byte goes to the lower address, otherwise to the higher one;
    // the next line puts the low byte in the other place.
    b[at + (big ? 0 : 1)] = uint8_t(v >> 8);
    b[at + (big ? 1 : 0)] = uint8_t(v);
  }
}
void photoshop_head(std::vector<uint8_t>& b) {
  // The Sinar case expects the values at 14 and 18 as height and width, 2000 and 3000. They differ
  // so that swapping them would fail the case.
  put_text(b, 0, "8BPS");
  put_be32(b, 14, 2000);
  put_be32(b, 18, 3000);
}

// Geometry the parsers leave: sensor area and visible area.
template <int raw_w, int raw_h, int w, int h> void geometry(context& ctx) {
  // The arguments go width before height for both areas, whereas the expectations in the table
  // list height first. The rules derive margins from the difference between the two areas, so a
  // case that wants none passes the same size twice.
  ctx.fs.sensor_width = raw_w;
  ctx.fs.sensor_height = raw_h;
  ctx.fs.image_width = w;
  ctx.fs.image_height = h;
}
// Sets the compression code and nothing else, so it can stand alone as a setup or be called first
// inside a lambda that adds more state.
template <int c> void compression(context& ctx) {
  ctx.fs.compression = c;
}

// Every row runs on a context of its own, so the order of rows has no effect. Each name must be
// unique and use only letters, digits and underscores, because it becomes part of the test's name.
// The designated initializers must follow the order of the fields in expect. Neighbouring rows
// often differ in one input, which pins down the condition that separates two rules.
const rule_case rule_cases[] = {
    // Maker defaults and Canon.
    {"canon_crw_default", "Canon", "EOS D30", 0,
     [](context& c) { c.fs.white_level = 1000; }, crw_head,
     {.loader = "canon_compressed", .white = 4095}},
    {"canon_table_b", "Canon", "EOS 20D", 0, geometry<3596, 2360, 3596, 2360>, no_fill,
     {.height = 2348, .width = 3522, .top = 12, .left = 74, .loader = "jpeg_lossless"}},
    {"canon_table_b_white", "Canon", "EOS-1Ds Mark II", 0, geometry<5108, 3349, 5108, 3349>,
     no_fill, {.height = 3336, .width = 5010, .top = 13, .left = 98, .white = 3712}},
    {"canon_g1_four_colors", "Canon", "PowerShot G1", 0, geometry<2144, 1560, 2144, 1560>,
     crw_head,
     {.height = 1550, .width = 2088, .top = 8, .left = 4, .pattern = 0xB4B4B4B4, .colors = 4}},
    {"canon_2144_other_model", "Canon", "PowerShot S30", 0, geometry<2144, 1560, 2144, 1560>,
     crw_head,
     {.height = 1550, .width = 2088, .top = 8, .left = 4, .pattern = 0x94949494, .colors = 3}},
    {"canon_table_a_white", "Canon", "EOS 10D", 0, geometry<3152, 2068, 3152, 2068>, no_fill,
     {.height = 2056, .width = 3088, .top = 12, .left = 64, .white = 4000}},
    {"table_a_needs_canon", "EPSON", "Other", 0, geometry<2144, 1560, 2144, 1560>, no_fill,
     {.height = 1560, .width = 2144, .top = 0, .left = 0, .loader = "none"}},
    {"eos1d_width_table_first", "Canon", "EOS-1D", 0, geometry<2144, 1560, 2144, 1560>, no_fill,
     {.data_start = 0, .height = 1550, .pattern = 0x94949494}},
    {"eos1d", "Canon", "EOS-1D", 0, geometry<4000, 3000, 4000, 3000>, no_fill,
     {.data_start = 288912,
      .height = 1662,
      .width = 2496,
      .raw_height = 1662,
      .raw_width = 2496,
      .pattern = 0x61616161}},
    {"powershot600", "Canon", "PowerShot 600", 0, no_setup, crw_head,
     {.height = 613,
      .width = 854,
      .pattern = 0xE1E4E1E4,
      .colors = 4,
      .loader = "powershot600"}},
    {"pro90_keeps_d1_decoder", "Canon", "PowerShot Pro90 IS", 0, no_setup, crw_head,
     {.width = 1896, .pattern = 0xB4B4B4B4, .colors = 4, .loader = "canon_compressed"}},
    {"d2000c_black_from_curve", "Canon", "EOS D2000C", 0,
     [](context& c) { c.fs.tone_curve[200] = 321; }, no_fill,
     {.pattern = 0x61616161, .black = 321}},
    {"foveon_wide", "SIGMA", "SD9", 0,
     [](context& c) {
       // The flag selects the x3f decoder. At 2100 x 1000 the width is just over twice the height,
       // and the rule answers by doubling the rows; the 1000 x 1500 case below is taller than wide
       // and doubles the columns instead.
       c.fs.foveon_flag = 1;
       geometry<2100, 1000, 2100, 1000>(c);
     },
     no_fill,
     {.pattern = 0, .loader = "x3f", .x_stretch = 1, .y_stretch = 2, .matrix00 = 1.4032f}},
    {"foveon_tall", "SIGMA", "SD9", 0,
     [](context& c) {
       c.fs.foveon_flag = 1;
       geometry<1000, 1500, 1000, 1500>(c);
     },
     no_fill, {.x_stretch = 2, .y_stretch = 1}},

    // Nikon.
    {"d1_camera_mul", "NIKON", "D1", 0,
     [](context& c) {
       // The code makes the rule choose nikon_compressed for this model; the two multipliers test
       // a separate correction, made on top of that.
       compression<34713>(c);
       // A recorded level of 2 shows that the rule scales the level rather than replacing it: red
       // becomes 2 * 0.48577 = 0.97154 and blue 2 * 0.80757 = 1.61514. Green is not set here and
       // is expected to be 1.
       c.fs.camera_mul[0] = 2;
       c.fs.camera_mul[2] = 2;
     },
     no_fill,
     {.loader = "nikon_compressed",
      .camera_mul = {2 * 0.4857685009487666f, 1, 2 * 0.807570977917981f}}},
    {"d1x", "NIKON", "D1X", 0, geometry<4028, 1324, 4028, 1324>, no_fill,
     {.width = 4024, .y_stretch = 2}},
    {"d70s", "NIKON", "D70s", 0, geometry<3040, 2014, 3040, 2014>, no_fill,
     {.width = 3039, .white = 3923}},
    {"d100_plain_under_compressed_code", "NIKON", "D100", 0,
     [](context& c) {
       // The compression code alone does not settle a D100 file. The bytes are all zero here, so
       // the rule takes the data as packed: the decoder becomes nikon_packed12, the stored width
       // 3040 and the image width 3034 + 3 = 3037.
       compression<34713>(c);
       geometry<3034, 2024, 3034, 2024>(c);
     },
     no_fill, {.width = 3037, .raw_width = 3040, .loader = "nikon_packed12", .white = 3908}},
    {"d100_compressed", "NIKON", "D100", 0,
     [](context& c) {
       // Same state as in the case before; only the byte set by the fill differs. It confirms the
       // code, so the compressed decoder is chosen and both widths stay at 3034.
       compression<34713>(c);
       geometry<3034, 2024, 3034, 2024>(c);
     },
     d100_compressed,
     {.width = 3034, .raw_width = 3034, .loader = "nikon_compressed", .white = 3908}},
    {"d2hs", "NIKON", "D2Hs", 0, geometry<2496, 1632, 2496, 1632>, no_fill,
     {.width = 2482, .left = 6}},
    {"d2x", "NIKON", "D2X", 0, geometry<4320, 2868, 4320, 2868>, no_fill, {.width = 4312}},
    {"e900_by_size", "NIKON", "E900", 1581060, no_setup, no_fill,
     {.height = 963,
      .width = 1287,
      .raw_width = 1632,
      .pattern = 0x1E1E1E1E,
      .colors = 4,
      .loader = "nikon_interlaced",
      .white = 1012,
      .pre_mul = {1.2085f, 1.0943f, 1, 1.1103f}, .matrix00 = -1.93628f}},
    {"e950_by_size", "NIKON", "E950", 2465792, no_setup, no_fill,
     {.height = 1203,
      .raw_width = 2048,
      .pattern = 0x4B4B4B4B,
      .white = 989,
      .pre_mul = {1.18193f, 1, 1.16452f, 1.1725f}}},
    {"e990_with_timestamp_not_probed", "NIKON", "E990", 4771840,
     [](context& c) { c.fs.capture_time = 1000; }, e995_tail,
     {.model = "E990",
      .height = 1540,
      .width = 2064,
      .pattern = 0xB4B4B4B4,
      .colors = 4,
      .loader = "nikon_packed12",
      .pre_mul = {1.196f, 1.246f, 1.018f}, .matrix00 = -1.93628f}},
    {"e995_by_tail", "NIKON", "E990", 4771840, no_setup, e995_tail,
     {.model = "E995", .pattern = 0xE1E1E1E1, .pre_mul = {1, 1, 1, 0}, .matrix00 = 0}},
    {"e990_plain_tail", "NIKON", "E990", 4771840, no_setup, no_fill,
     {.model = "E990", .pattern = 0xB4B4B4B4}},
    {"e2100_with_timestamp", "NIKON", "E2100", 2940928,
     [](context& c) { c.fs.capture_time = 1; }, no_fill,
     {.model = "E2100",
      .height = 1206,
      .width = 1616,
      .loader = "nikon_compact",
      .pre_mul = {1.945f, 1, 1.04f}}},
    {"e2100_by_packing", "NIKON", "E2100", 2940928, no_setup, e2100_packing,
     {.model = "E2100", .height = 1206, .loader = "nikon_compact"}},
    {"e2100_becomes_e2500", "NIKON", "E2100", 2940928, no_setup, no_fill,
     {.model = "E2500",
      .height = 1204,
      .width = 1616,
      .pattern = 0x4B4B4B4B,
      .colors = 4,
      .loader = "nikon_packed12",
      .pre_mul = {1, 1, 1}}},
    {"e3700_zero_tail_is_optio_33wr", "NIKON", "E3700", 4775936, no_setup, no_fill,
     {.make = "PENTAX",
      .model = "Optio 33WR",
      .height = 1542,
      .width = 2064,
      .pattern = 0x16161616,
      .loader = "nikon_compact",
      .orientation = 1,
      .pre_mul = {1.331f, 1, 1.82f}}},
    {"e3700_odd_runs_is_c740uz", "NIKON", "E3700", 4775936, no_setup, e3700_tail<1, 9>,
     {.make = "OLYMPUS",
      .model = "C740UZ",
      .pattern = 0x94949494,
      .orientation = 0,
      .pre_mul = {1.818f, 1, 1.618f}}},
    {"e3700_even_runs_stays_nikon", "NIKON", "E3700", 4775936, no_setup, e3700_tail<9, 1>,
     {.make = "NIKON", .model = "E3700", .pre_mul = {1.818f, 1, 1.618f}}},
    {"e4300_zero_tail", "NIKON", "E4300", 5869568, no_setup, no_fill,
     {.make = "NIKON",
      .model = "E4300",
      .height = 1710,
      .width = 2288,
      .pattern = 0x16161616,
      .loader = "nikon_packed12"}},
    {"e4300_tail_is_z2", "NIKON", "E4300", 5869568, no_setup, last_byte_set,
     {.make = "Minolta", .model = "DiMAGE Z2", .loader = "nikon_compact"}},
    {"e4300_tail_with_timestamp", "NIKON", "E4300", 5869568,
     [](context& c) { c.fs.capture_time = 1; }, last_byte_set,
     {.make = "NIKON", .loader = "nikon_packed12"}},
    {"e4500_size_rule_first", "NIKON", "E4500", 5869568, no_setup, no_fill,
     {.height = 1710, .pattern = 0x16161616, .colors = 3}},
    {"e4500", "NIKON", "E4500", 5865472, no_setup, no_fill,
     {.height = 1708, .width = 2288, .pattern = 0xB4B4B4B4, .colors = 4}},
    {"r_d1", "EPSON", "R-D1", 0, no_setup, no_fill, {.loader = "nikon_packed12"}},

    // Fuji.
    {"finepix_s5100_unpacked", "FUJIFILM", "FinePix S5100", 0, geometry<2400, 1800, 2400, 1800>,
     no_fill, {.height = 1800, .width = 2400, .loader = "unpacked", .fuji_diag_width = 0}},
    {"fuji_super_ccd", "FUJIFILM", "FinePix S5000", 0,
     [](context& c) {
       // The margins are half the differences, (1552 - 1536) / 2 = 8 rows and (2080 - 2048) / 2 =
       // 16 columns, and the data start moves past them at two bytes a sample. Layout 0 halves the
       // width to a diagonal of 1024; the turned picture is 1024 + 1536 = 2560 wide and one less
       // high.
       geometry<2080, 1552, 2048, 1536>(c);
       c.fs.fuji_layout = 0;
       c.fs.data_start = 1000;
     },
     no_fill,
     {.data_start = 1000 + (8 * 2080 + 16) * 2,
      .height = 2559,
      .width = 2560,
      .raw_height = 1536,
      .raw_width = 2080,
      .pattern = 0x49494949,
      .loader = "fuji",
      .white = 15872,
      .fuji_diag_width = 1024}},
    {"fuji_layout_1_odd_diagonal", "FUJIFILM", "FinePix E550", 0,
     [](context& c) {
       // Layout 1 keeps the full width of 1441 as the diagonal and halves the height instead: 1441
       // + 700 = 2141 wide and 2140 high. The column margin is 59 / 2, rounded down to 29. An odd
       // diagonal expects pattern 0x94949494, where the even 1024 above expects 0x49494949.
       geometry<1500, 1440, 1441, 1400>(c);
       c.fs.fuji_layout = 1;
     },
     no_fill,
     {.data_start = (20 * 1500 + 29) * 2,
      .height = 2140,
      .width = 2141,
      .pattern = 0x94949494,
      .fuji_diag_width = 1441}},
    {"fuji_s2pro", "FUJIFILM", "FinePixS2Pro", 0,
     [](context& c) {
       // The visible area of 2000 x 1000 is there to be overruled. The expected values follow from
       // 2880 x 2144: margins of 8 rows and 32 columns, a diagonal of 1440, and a width of 1440 +
       // 2144 = 3584.
       geometry<2944, 2160, 2000, 1000>(c);
       c.fs.fuji_layout = 0;
       // A white level that is already set must survive; fuji_super_ccd starts without one and
       // gets 15872.
       c.fs.white_level = 3000;
     },
     no_fill,
     {.model = "FinePix S2Pro",
      .data_start = (8 * 2944 + 32) * 2,
      .height = 3583,
      .width = 3584,
      .raw_height = 2144,
      .white = 3000,
      .orientation = 6,
      .fuji_diag_width = 1440}},
    {"fuji_secondary_shares_rows", "FUJIFILM", "FinePix F700", 0,
     [](context& c) {
       // Margins of 10 rows and 20 columns give the base offset (10 * 1000 + 20) * 2 = 20040.
       // Secondary samples share the stored rows, so the row width doubles to 2000 samples, and
       // asking for them moves the start on by one set of 1000 samples, 2000 bytes.
       geometry<1000, 800, 960, 780>(c);
       c.fs.fuji_layout = 0;
       c.fs.fuji_secondary = 1;
       c.opt.opt_secondary = 1;
     },
     no_fill,
     {.data_start = 20040 + 2000, .height = 1259, .width = 1260, .raw_width = 2000}},
    {"fuji_secondary_unused_still_doubles", "FUJIFILM", "FinePix F700", 0,
     [](context& c) {
       // The option is left off here. The stored width still doubles, because it describes the
       // file, but the start stays at the primary samples.
       geometry<1000, 800, 960, 780>(c);
       c.fs.fuji_layout = 0;
       c.fs.fuji_secondary = 1;
     },
     no_fill, {.data_start = 20040, .raw_width = 2000}},
    {"fuji_s3pro_secondary_follows", "FUJIFILM", "FinePix S3Pro", 0,
     [](context& c) {
       // For this model the secondary samples follow the whole primary block, so the start moves
       // by 1000 * 800 * 2 bytes and the stored width is not doubled.
       geometry<1000, 800, 960, 780>(c);
       c.fs.fuji_layout = 0;
       c.fs.fuji_secondary = 1;
       c.opt.opt_secondary = 1;
     },
     no_fill, {.data_start = 20040 + 1000 * 800 * 2, .raw_width = 1000}},

    // Minolta, Konica, Pentax.
    {"rd175_before_minolta", "Minolta", "RD175", 1138688, no_setup, no_fill,
     {.data_start = 513,
      .height = 986,
      .width = 1534,
      .pattern = 0x61616161,
      .loader = "rd175",
      .white = 4095}},
    {"kd400z_konica_tail", "Konica", "Digital Camera KD-400Z", 0, no_setup, konica_muls<2032>,
     {.data_start = 4034,
      .height = 1712,
      .width = 2312,
      .raw_width = 2336,
      .loader = "unpacked",
      .white = 991,
      .byte_order = 0x4D4D,
      .pre_mul = {1.42f, 1, 1.25f},
      .camera_mul = {100, 300, 200, 400}}},
    {"kd510z_keeps_its_multipliers", "Konica", "Digital Camera KD-510Z", 0, no_setup,
     konica_muls<2032>,
     {.data_start = 4032,
      .pattern = 0x61616161,
      .pre_mul = {1.297f, 1, 1.438f},
      .camera_mul = {100, 300, 200, 400}}},
    {"dimage_a1", "MINOLTA", "DiMAGE A1", 0, no_setup, no_fill,
     {.pattern = 0x94949494,
      .loader = "bitpacked_12",
      .white = 3979,
      .pre_mul = {1.42f, 1, 1.25f}}},
    {"dimage_a200", "MINOLTA", "DiMAGE A200", 0, no_setup, no_fill,
     {.pattern = 0x49494949, .loader = "bitpacked_12", .white = 4095}},
    {"dimage_a2", "MINOLTA", "DiMAGE A2", 0, no_setup, no_fill,
     {.pattern = 0x94949494, .white = 4095}},
    {"maxxum_is_dynax", "MINOLTA", "MAXXUM 7D", 0, no_setup, no_fill,
     {.model = "DYNAX 7D", .loader = "bitpacked_12", .white = 4091}},
    {"alpha_is_dynax", "Minolta", "ALPHA-7 DIGITAL", 0, no_setup, no_fill,
     {.model = "DYNAX 7 DIGITAL", .white = 4091}},
    {"dimage_g500", "MINOLTA", "DiMAGE G500", 0, no_setup, konica_muls<1936>,
     {.data_start = 4016,
      .height = 1956,
      .width = 2607,
      .raw_width = 2624,
      .pattern = 0x61616161,
      .loader = "unpacked",
      .white = 991,
      .camera_mul = {100, 300, 200, 400}}},
    {"dimage_g400", "MINOLTA", "DiMAGE G400", 0, no_setup, konica_muls<2078>,
     {.data_start = 5056,
      .height = 1716,
      .width = 2304,
      .pre_mul = {1.602f, 1, 1.441f},
      .camera_mul = {100, 300, 200, 400}}},
    {"dimage_7_default_multipliers", "MINOLTA", "DiMAGE 7Hi", 0, no_setup, no_fill,
     {.loader = "unpacked", .white = 3965, .pre_mul = {1.42f, 1, 1.25f}}},
    {"minolta_parser_multipliers_kept", "MINOLTA", "DiMAGE 7Hi", 0,
     [](context& c) { c.fs.pre_mul[0] = 2.5f; }, no_fill, {.pre_mul = {2.5f, 1, 1}}},
    {"ist_d", "PENTAX", "*ist D", 0, geometry<3040, 2024, 3040, 2024>, no_fill,
     {.height = 2024, .loader = "unpacked"}},
    {"ist_ds", "PENTAX", "*ist DS", 0, geometry<3040, 2024, 3040, 2024>, no_fill,
     {.height = 2022, .loader = "bitpacked_12"}},
    {"optio_s_8bit", "PENTAX", "Optio S", 3178560,
     [](context& c) {
       // Both recorded levels are expected four times larger, 1.5 becoming 6 and 2 becoming 8,
       // with green at 1. Two different inputs show that the factor is the same for red and blue.
       c.fs.camera_mul[0] = 1.5f;
       c.fs.camera_mul[2] = 2;
     },
     no_fill,
     {.height = 1540,
      .width = 2064,
      .loader = "eight_bit",
      .pre_mul = {1.391f, 1, 1.188f},
      .camera_mul = {6, 1, 8}}},
    {"optio_s_12bit", "PENTAX", "Optio S", 4841984, no_setup, no_fill,
     {.height = 1544,
      .width = 2068,
      .raw_width = 3136,
      .loader = "bitpacked_12",
      .white = 3964,
      .pre_mul = {1.137f, 1, 1.453f}}},
    {"optio_s4", "PENTAX", "Optio S4", 6114240, no_setup, no_fill,
     {.height = 1737, .width = 2324, .raw_width = 3520, .white = 3962}},

    // Industrial and web cameras known by their size.
    {"stv680", "ST Micro", "STV680 VGA", 311696, no_setup, no_fill,
     {.height = 484,
      .width = 644,
      .pattern = 0x16161616,
      .loader = "eight_bit",
      .black = 16,
      .orientation = 2}},
    {"kai0340_little_endian", "Kodak", "KAI-0340", 614400,
     [](context& c) { c.fs.byte_order = 0x4D4D; }, no_fill,
     {.data_start = 3840, .height = 477, .loader = "unpacked", .byte_order = 0x4949}},
    {"foculus_531c", "Foculus", "531C", 3840000, no_setup, no_fill,
     {.pattern = 0x49494949, .pre_mul = {1, 1.218f, 1}}},
    {"f510c_below_threshold", "AVT", "F-510C", 7499999, no_setup, no_fill,
     {.height = 1958, .width = 2588, .loader = "eight_bit", .white = 65520}},
    {"f510c_at_threshold", "AVT", "F-510C", 7500000, no_setup, no_fill,
     {.loader = "unpacked", .white = 65520}},
    {"a782_below_threshold", "Pixelink", "A782", 9999999, no_setup, no_fill,
     {.height = 3000, .width = 2208, .pattern = 0x61616161, .loader = "eight_bit"}},
    {"a782_at_threshold", "Pixelink", "A782", 10000000, no_setup, no_fill,
     {.loader = "unpacked", .white = 65472}},
    {"3320af_big_endian", "RoverShot", "3320AF", 6291456, no_setup, ramp_at_3m<true>,
     {.make = "ISG",
      .model = "2020x1520",
      .data_start = 65592,
      .height = 1520,
      .width = 2020,
      .raw_width = 2048,
      .white = 62912,
      .byte_order = 0x4D4D}},
    {"3320af_little_endian", "RoverShot", "3320AF", 6291456, no_setup, ramp_at_3m<false>,
     {.make = "RoverShot",
      .model = "3320AF",
      .data_start = 0,
      .height = 1536,
      .width = 2048,
      .pattern = 0x61616161,
      .loader = "unpacked",
      .white = 1023,
      .byte_order = 0x4949,
      .pre_mul = {1.717f, 1, 1.138f}}},

    // Imacon to Nucore.
    {"imacon_portrait", "Imacon", "Ixpress", 0, geometry<4090, 5470, 4090, 5470>, no_fill,
     {.model = "Ixpress 22-Mp",
      .data_start = 4090 * 12 + 6,
      .height = 5464,
      .width = 4080,
      .pattern = 0x61616161,
      .loader = "unpacked",
      .white = 65535,
      .orientation = 5}},
    {"imacon_landscape", "Imacon", "Ixpress", 0, geometry<5470, 4090, 5470, 4090>, no_fill,
     {.model = "Ixpress 22-Mp", .height = 4084, .width = 5460, .orientation = 3}},
    {"sinar_photoshop_header", "Sinar", "", 0, [](context& c) { c.fs.byte_order = 0x3842; },
     photoshop_head,
     {.data_start = 68,
      .height = 2000,
      .width = 3000,
      .pattern = 0x61616161,
      .loader = "unpacked",
      .white = 16383}},
    {"sinar_plain", "Sinar", "", 12582980, geometry<4096, 3072, 4096, 3072>, no_fill,
     {.data_start = 0, .height = 3072, .width = 4096, .pattern = 0x94949494, .white = 16383}},
    {"leaf_full_color_is_volare", "Leaf", "Valeo 6", 0, [](context& c) { c.fs.cfa_pattern = 0; },
     no_fill, {.model = "Volare", .loader = "leaf", .white = 65535}},
    {"leaf_lossless_valeo", "Leaf", "Valeo 6", 0, compression<99>, no_fill,
     {.model = "Valeo", .loader = "jpeg_lossless", .white = 16383}},
    {"leaf_plain_valeo", "Leaf", "Valeo 6", 0, compression<1>, no_fill,
     {.model = "Valeo", .loader = "unpacked"}},
    {"panasonic_3880", "Panasonic", "DMC-FZ30", 0,
     [](context& c) {
       // The width selects the settings: 22 columns are cut, 3880 - 22 = 3858, and the data start
       // moves on by 12 bytes, from 100 to 112. A start other than 0 shows that the rule adds to
       // the parser's value.
       geometry<3880, 2500, 3880, 2500>(c);
       c.fs.data_start = 100;
     },
     no_fill, {.data_start = 112, .width = 3858, .loader = "unpacked", .white = 63472}},
    {"leica_3304", "LEICA", "DIGILUX 2", 0, geometry<3304, 2000, 3304, 2000>, no_fill,
     {.width = 3288, .white = 63820}},
    {"panasonic_other_width", "Panasonic", "DMC-LC1", 0, geometry<2000, 1500, 2000, 1500>,
     no_fill, {.width = 2000, .white = 65520}},
    {"olympus_e1", "OLYMPUS", "E-1", 0, no_setup, no_fill,
     {.pattern = 0x61616161, .loader = "unpacked", .white = 65520, .black = 1024}},
    {"olympus_e20n", "OLYMPUS", "E-20N", 0, no_setup, no_fill,
     {.white = 65472, .black = 2560}},
    {"e300_at_threshold", "OLYMPUS", "E-300", 15728640, geometry<3720, 2800, 3720, 2800>,
     no_fill, {.width = 3700, .loader = "olympus_e300", .white = 4095}},
    {"e300_above_threshold", "OLYMPUS", "E-300", 15728641, geometry<3720, 2800, 3720, 2800>,
     no_fill, {.width = 3700, .loader = "unpacked", .white = 64560}},
    {"olympus_height_even_c5050z", "OLYMPUS", "C5050Z", 0, geometry<2592, 1921, 2592, 1921>,
     no_fill, {.height = 1922, .pattern = 0x16161616, .loader = "olympus_interlaced"}},
    {"olympus_sp500uz", "OLYMPUS", "SP500UZ", 0, no_setup, no_fill,
     {.pattern = 0x49494949, .loader = "olympus_interlaced"}},
    {"olympus_other", "OLYMPUS", "C2500L", 0, no_setup, no_fill,
     {.pattern = 0x94949494, .loader = "olympus_interlaced"}},
    {"c770uz_by_size", "OLYMPUS", "C770UZ", 5939200, no_setup, no_fill,
     {.height = 1718, .width = 2304, .pattern = 0x16161616, .loader = "nikon_compact"}},
    {"contax_n_digital", "Contax", "N Digital", 0, no_setup, no_fill,
     {.data_start = 6656, .height = 2047, .width = 3072, .white = 3870}},
    {"sony_f828", "SONY", "DSC-F828", 0, no_setup, no_fill,
     {.data_start = 862144,
      .width = 3288,
      .left = 5,
      .pattern = 0x9C9C9C9C,
      .colors = 4,
      .loader = "sony"}},
    {"sony_r1_big_endian", "SONY", "DSC-R1", 0, no_setup, no_fill,
     {.width = 3925, .loader = "unpacked", .byte_order = 0x4D4D}},
    {"p850_before_kodak", "KODAK", "P850 ZOOM", 0, no_setup, no_fill,
     {.pattern = 0x94949494, .loader = "none", .white = 3964}},
    {"fotoman", "Logitech", "Fotoman Pixtura", 0, no_setup, no_fill,
     {.data_start = 3632, .height = 512, .width = 768, .loader = "kodak_dc40", .matrix00 = 1.893f}},
    {"rollei_1316", "Rollei", "d530flex", 0, geometry<1316, 1040, 1316, 1040>, no_fill,
     {.height = 1030,
      .width = 1300,
      .top = 1,
      .left = 6,
      .pattern = 0x16161616,
      .loader = "rollei_10bit",
      .pre_mul = {1.8f, 1, 1.3f}}},
    {"rollei_other_width", "Rollei", "d530flex", 0, geometry<1500, 1000, 1500, 1000>, no_fill,
     {.height = 1000, .width = 1500, .top = 0, .loader = "rollei_10bit"}},
    {"qv3x00ex_by_size", "CASIO", "QV-3*00EX", 3217760, no_setup, no_fill,
     {.height = 1546, .width = 2070, .raw_width = 2080, .loader = "eight_bit"}},
    {"qv5700", "CASIO", "QV-5700", 6218368, no_setup, no_fill,
     {.height = 1924, .width = 2576, .loader = "qv5700"}},
    {"ex_p600_by_size", "CASIO", "EX-P600", 9313536, no_setup, no_fill,
     {.height = 2142,
      .width = 2844,
      .raw_width = 4288,
      .loader = "bitpacked_12",
      .pre_mul = {1.797f, 1, 1.219f}}},
    {"ex_p700", "CASIO", "EX-P700", 10979200, no_setup, no_fill,
     {.height = 2318, .width = 3082, .raw_width = 4672, .pre_mul = {1.758f, 1, 1.504f}}},
    {"nucore_2598", "Nucore", "BMQ", 0, geometry<2598, 1944, 2598, 1944>, no_fill,
     {.pattern = 0x16161616, .loader = "nucore", .orientation = 2}},
    {"nucore_other", "Nucore", "RAW", 0, geometry<2000, 1500, 2000, 1500>, no_fill,
     {.pattern = 0x61616161, .loader = "unpacked", .orientation = 0}},
    {"no_rule", "Apple", "iPhone", 0, geometry<4032, 3024, 4032, 3024>, no_fill,
     {.height = 3024, .width = 4032, .pattern = 0x94949494, .loader = "none", .matrix00 = 0}},

    // Kodak.
    {"kodak_dcs460a", "KODAK", "DCS460A", 0,
     [](context& c) {
       // Two columns are cut on each side, so 3072 becomes 3068 with a left margin of 2. Unlike
       // the DCS420 case below, this model also expects one color and no pattern.
       compression<1>(c);
       geometry<3072, 2048, 3072, 2048>(c);
     },
     no_fill, {.width = 3068, .left = 2, .pattern = 0, .colors = 1, .loader = "kodak_easy"}},
    {"kodak_dcs420", "KODAK", "DCS420", 0, geometry<1536, 1024, 1536, 1024>, no_fill,
     {.width = 1532, .left = 2, .pattern = 0x61616161, .colors = 3, .loader = "kodak_easy"}},
    {"kodak_dcs660m", "KODAK", "DCS660M", 0, compression<7>, no_fill,
     {.pattern = 0, .colors = 1, .loader = "jpeg_lossless", .black = 214}},
    {"kodak_delta", "KODAK", "DCS Pro 14N", 0,
     [](context& c) {
       // Code 65000 covers more than one encoding, and the photometric value tells them apart:
       // 32803 leads to kodak_delta with a filter pattern, 6 in the next case to kodak_ycc with
       // full-color data.
       compression<65000>(c);
       c.fs.photometric = 32803;
     },
     no_fill, {.pattern = 0x61616161, .loader = "kodak_delta"}},
    {"kodak_ycc_rounds_to_even", "KODAK", "DC4800", 0,
     [](context& c) {
       compression<65000>(c);
       c.fs.photometric = 6;
       // Both sizes are odd to show the rounding up to even numbers: 2001 becomes 2002 and 1501
       // becomes 1502.
       geometry<2001, 1501, 2001, 1501>(c);
     },
     no_fill, {.height = 1502, .width = 2002, .pattern = 0, .loader = "kodak_ycc"}},
    {"kodak_32867_without_dc_model", "KODAK", "DCS Pro SLR/n", 0, compression<32867>, no_fill,
     {.pattern = 0x61616161, .loader = "none"}},
    {"kodak_dc25_large", "KODAK", "KODAK DC25", 100000, no_setup, no_fill,
     {.model = "DC25",
      .data_start = 15424 + 513,
      .height = 242,
      .width = 501,
      .raw_width = 512,
      .pattern = 0x8D8D8D8D,
      .colors = 4,
      .loader = "kodak_easy",
      .pre_mul = {1, 1.179f, 1.209f, 1.036f}, .matrix00 = 2.25f}},
    {"kodak_dc25_small", "KODAK", "DC25", 99999, no_setup, no_fill,
     {.data_start = 15424 + 257, .width = 249, .raw_width = 256}},
    {"kodak_dc20_by_size", "Kodak", "DC20", 62464, no_setup, no_fill,
     {.model = "DC20", .data_start = 257, .height = 242, .width = 249, .loader = "kodak_easy"}},
    {"kodak_dc40", "KODAK", "Digital Camera 40", 0, no_setup, no_fill,
     {.model = "DC40",
      .data_start = 1152,
      .height = 512,
      .width = 768,
      .pattern = 0x61616161,
      .loader = "kodak_dc40"}},
    {"kodak_dc50", "KODAK", "KODAK DC50 ZOOM", 0, no_setup, no_fill,
     {.model = "DC50", .data_start = 19712, .loader = "kodak_dc40"}},
    {"kodak_dc120_lossless_is_jpeg", "KODAK", "DC120", 0, compression<7>, no_fill,
     {.model = "DC120", .height = 976, .width = 848, .loader = "kodak_jpeg_stub"}},
    {"kodak_dc120", "KODAK", "DC120", 0, no_setup, no_fill, {.loader = "dc120"}},
    {"kodak_decoder_from_parser_skips_rule", "KODAK", "DCS460A", 0,
     [](context& c) {
       // With a decoder already chosen the Kodak rule is passed over entirely: the width stays
       // 3072, and color count and pattern keep their defaults, although the same model gets 3068
       // columns and one color in kodak_dcs460a.
       c.fs.raw_loader = kodak_delta_load_raw;
       geometry<3072, 2048, 3072, 2048>(c);
     },
     no_fill, {.width = 3072, .pattern = 0x94949494, .colors = 3, .loader = "kodak_delta"}},
};

// GoogleTest finds this overload by the argument's type. Without it a failing case would be shown
// as a dump of the struct's bytes.
void PrintTo(const rule_case& rc, std::ostream* os) {
  *os << rc.name;
}

// Adds nothing to the base; it exists to tie the parameter type to the test below and to the
// instantiation that feeds it.
class camera_rules : public ::testing::TestWithParam<rule_case> {};

// Builds the file, then the context, then the state left by identification, runs the rules once,
// and compares only the fields the case has set. Checks after the rules use EXPECT, so one run
// reports every field that is wrong.
TEST_P(camera_rules, settings) {
  const rule_case& rc = GetParam();
  // The default of 16384 bytes holds the largest position written by the fills of cases without a
  // size of their own. All bytes start at zero, so the probes see a plain file unless fill plants
  // a mark.
  std::vector<uint8_t> bytes(rc.file_size ? rc.file_size : 16384, 0);
  // Must come before the context is made, because the bytes are moved into it and the local vector
  // can't be used afterwards.
  rc.fill(bytes);
  test_context t(std::move(bytes));
  file_state& fs = t->fs;
  set_text(fs.camera_make, rc.make);
  set_text(fs.camera_model, rc.model);
  // Set before setup runs, so a case can overrule it, as leaf_full_color_is_volare does by
  // clearing the pattern. A case expecting this same value shows that its rule left the default or
  // chose it again.
  fs.cfa_pattern = 0x94949494; // identification's default before the rules
  rc.setup(*t);

  // An assertion, since the state after a failed run would only add misleading mismatches.
  ASSERT_EQ(apply_camera_rules(*t), 0) << t.err_text();

  const expect& w = rc.want;
  if (w.make) {
    EXPECT_STREQ(text(fs.camera_make), w.make);
  }
  if (w.model) {
    EXPECT_STREQ(text(fs.camera_model), w.model);
  }
  // Generic so that one helper serves optional numbers and the optional decoder name alike. An
  // empty optional skips the comparison; otherwise the wanted value is the first operand in the
  // failure text.
  auto check = [](const auto& want, auto got, const char* what) {
    if (want) {
      EXPECT_EQ(*want, got) << what;
    }
  };
  check(w.data_start, fs.data_start, "data_start");
  check(w.height, fs.image_height, "image_height");
  check(w.width, fs.image_width, "image_width");
  check(w.raw_height, fs.sensor_height, "sensor_height");
  check(w.raw_width, fs.sensor_width, "sensor_width");
  check(w.top, fs.crop_top, "crop_top");
  check(w.left, fs.crop_left, "crop_left");
  // Kept out of the helper so that a mismatch also prints the actual pattern in hexadecimal, where
  // the repeated byte can be read directly.
  if (w.pattern) {
    EXPECT_EQ(*w.pattern, fs.cfa_pattern) << std::hex << fs.cfa_pattern;
  }
  check(w.colors, fs.color_count, "color_count");
  // The pointer is turned into its name first, so "none" can be required just like a real decoder.
  check(w.loader, loader_name(fs.raw_loader), "raw_loader");
  check(w.white, fs.white_level, "white_level");
  check(w.black, fs.black_level, "black_level");
  check(w.orientation, fs.orientation, "orientation");
  check(w.byte_order, fs.byte_order, "byte_order");
  check(w.x_stretch, fs.x_stretch, "x_stretch");
  check(w.y_stretch, fs.y_stretch, "y_stretch");
  check(w.fuji_diag_width, fs.fuji_diag_width, "fuji_diag_width");
  // One number carries two checks. Zero demands that no matrix was applied; any other value
  // demands the ready flag and then compares the first entry, which is enough to tell the fixed
  // matrices in this table apart. The entry is not looked at when no matrix is expected.
  if (w.matrix00) {
    EXPECT_EQ(fs.matrix_ready, *w.matrix00 != 0);
    if (*w.matrix00 != 0) {
      EXPECT_FLOAT_EQ(*w.matrix00, fs.color_matrix[0][0]);
    }
  }
  for (int c = 0; c < 4; c++) {
    // Compared with a tolerance of a few units in the last place, because some expected factors
    // are products worked out in the table and may round differently from the rule's own
    // arithmetic.
    if (w.pre_mul[c]) {
      EXPECT_FLOAT_EQ(*w.pre_mul[c], fs.pre_mul[c]) << "pre_mul " << c;
    }
    if (w.camera_mul[c]) {
      EXPECT_FLOAT_EQ(*w.camera_mul[c], fs.camera_mul[c]) << "camera_mul " << c;
    }
  }
}

// The generator uses each row's name instead of an index, so a single case can be selected by name
// and keeps it when rows are inserted.
INSTANTIATE_TEST_SUITE_P(rules, camera_rules, ::testing::ValuesIn(rule_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(kodak_rule, unknown_compression_fails_with_its_message) {
  // The second argument is the file name that opens the error message. The 64 zero bytes only give
  // the context a file; the failure comes from the compression code.
  test_context t(std::vector<uint8_t>(64), "shot.kdc");
  set_text(t->fs.camera_make, "KODAK");
  set_text(t->fs.camera_model, "DCS520C");
  t->fs.compression = 6;
  EXPECT_EQ(apply_camera_rules(*t), 1);
  EXPECT_EQ(t.err_text(), "shot.kdc: KODAK DCS520C uses unsupported compression method 6.\n");
  // After the failure no decoder may be left behind, so a caller can't go on to decode with one.
  EXPECT_EQ(t->fs.raw_loader, nullptr);
}

TEST(kodak_rule, negative_compression_is_unknown_too) {
  test_context t(std::vector<uint8_t>(64), "shot.kdc");
  set_text(t->fs.camera_make, "Kodak");
  set_text(t->fs.camera_model, "DC25");
  // The code is signed and must be printed as such. DC25 has settings of its own, as the table
  // shows, yet the unknown code still makes the rules fail. The message repeats the make as it was
  // given, here in mixed case.
  t->fs.compression = -1;
  EXPECT_EQ(apply_camera_rules(*t), 1);
  EXPECT_EQ(t.err_text(), "shot.kdc: Kodak DC25 uses unsupported compression method -1.\n");
}

TEST(probes, e995_needs_two_hundred_of_each_marker_value) {
  // The two counts lie on either side of the limit, so this fails if the comparison is off by one.
  for (int count : {199, 200}) {
    // The filler 0x12 is none of the four marker values, so only the planted bytes are counted.
    std::vector<uint8_t> b(4000, 0x12);
    const uint8_t values[] = {0x00, 0x55, 0xAA, 0xFF};
    // The markers sit one after another from the start of the last 2000 bytes. At 200 each they
    // take 800 bytes and stay inside the range the probe reads.
    for (int v = 0; v < 4; v++)
      for (int i = 0; i < count; i++) b[b.size() - 2000 + size_t(v * count + i)] = values[v];
    test_context t(std::move(b));
    EXPECT_EQ(nikon_probe_e995(*t), count == 200 ? 1 : 0) << count;
  }
}

TEST(probes, e2100_fails_on_any_group) {
  std::vector<uint8_t> b(1024 * 12 + 64, 0);
  e2100_packing(b);
  {
    // The bytes are copied, not moved, because the same buffer is altered and probed again below.
    test_context t(b);
    EXPECT_EQ(nikon_probe_e2100(*t), 1);
  }
  // Offset 12285 lies in the last of the 1024 groups, and 0x20 keeps only one of the two required
  // bits. A probe that stopped early or accepted either bit would still answer 1.
  b[1023 * 12 + 9] = 0x20; // the last group loses one bit
  test_context t(b);
  EXPECT_EQ(nikon_probe_e2100(*t), 0);
}

TEST(probes, e3700_ratio_of_alternating_runs) {
  struct {
    uint8_t even, odd;
    // One total must be more than four times the other: 1 to 5 answers 2 and 5 to 1 answers 1, but
    // exactly 1 to 4 answers 0 either way. In the rule cases 2 leads to the C740UZ, 1 keeps the
    // Nikon, and 0 leads to the Optio 33WR.
    int want;
  } cases[] = {{1, 5, 2}, {1, 4, 0}, {5, 1, 1}, {4, 1, 0}, {0, 0, 0}};
  for (auto c : cases) {
    // The bytes before the tail are 0xEE, so reading too far back would add large values and upset
    // the totals.
    std::vector<uint8_t> b(2000, 0xEE);
    for (size_t i = 0; i < 952; i++) b[b.size() - 952 + i] = (i / 4) % 2 ? c.odd : c.even;
    test_context t(std::move(b));
    EXPECT_EQ(nikon_probe_e3700(*t), c.want) << int(c.even) << "/" << int(c.odd);
  }
}

TEST(probes, z2_looks_only_at_the_last_424_bytes) {
  std::vector<uint8_t> b(1000, 0);
  // This byte is the nearest one outside the range and must be ignored. It stays set for the
  // second half, where the byte after it, the first inside the range, changes the answer.
  b[1000 - 425] = 1;
  {
    test_context t(b);
    EXPECT_EQ(minolta_probe_z2(*t), 0);
  }
  b[1000 - 424] = 1;
  test_context t(b);
  EXPECT_EQ(minolta_probe_z2(*t), 1);
}

TEST(probes, nikon_compressed) {
  // A D70 is accepted on code 34713 alone. A D100 needs both that code and a byte that is not zero
  // in its data, so the last three rows take one condition away at a time and then supply both.
  struct {
    const char* model;
    int compression;
    uint8_t byte15;
    int want;
  } cases[] = {
      {"D70", 34713, 0, 1},  {"D70", 1, 1, 0},      {"D100", 34713, 0, 0},
      {"D100", 34713, 1, 1}, {"D100", 34712, 1, 0},
  };
  for (auto c : cases) {
    std::vector<uint8_t> b(512, 0);
    // Byte 15 counted from the data start of 100 set below, not from the start of the file, so a
    // probe that ignored the data start would find only zeros.
    b[100 + 15] = c.byte15;
    test_context t(std::move(b));
    set_text(t->fs.camera_model, c.model);
    t->fs.compression = c.compression;
    t->fs.data_start = 100;
    EXPECT_EQ(nikon_probe_compressed(*t), c.want) << c.model << " " << c.compression;
  }
}

// Smooth 16-bit data read in the wrong order jumps by whole bytes.
TEST(infer_byte_order, picks_the_order_of_smooth_data) {
  for (bool big : {true, false}) {
    // The flag asks for little-endian output, hence the negation.
    byte_writer w(!big);
    // Neighbouring samples differ by 37, apart from a drop of 3663 after every hundred. With the
    // bytes swapped the first step, from 20000 to 20037, would go from 8270 to 17742, a jump of
    // 9472.
    for (int i = 0; i < 1000; i++) w.u16(static_cast<uint32_t>(20000 + 37 * (i % 100)));
    test_context t(w.data());
    EXPECT_EQ(infer_byte_order(*t, 1000), big ? 0x4D4D : 0x4949);
  }
}

TEST(infer_byte_order, ties_and_two_words_read_little_endian) {
  // Every word is 0x4040 in either order, so the two readings are equally smooth and the tie must
  // fall to little-endian.
  test_context flat(std::vector<uint8_t>(100, 0x40));
  EXPECT_EQ(infer_byte_order(*flat, 50), 0x4949);
  // The words are written big-endian, and that reading is the smoother one, a step of 1 against
  // 256. The expected answer is little-endian all the same: two words are too few to decide.
  byte_writer w(false);
  w.u16(1).u16(2);
  test_context two(w.data());
  EXPECT_EQ(infer_byte_order(*two, 2), 0x4949);
  // Both words were consumed from the current file position, even though they did not affect the
  // answer.
  EXPECT_EQ(two->in_file.tell(), 4);
}

// Garbage sizes and offsets from a damaged header must not overflow the
// rules' arithmetic (the sanitizer build turns any overflow into a failure).
TEST(damaged_headers, extreme_values_keep_the_rules_defined) {
  // Each row combines a camera whose rule does arithmetic on header values with numbers at the
  // edge of int. The decoder wanted proves that the intended rule was reached and ran to its end.
  struct {
    const char* make;
    const char* model;
    void (*setup)(file_state&);
    loader_fn want;
  } cases[] = {
      {"FUJIFILM", "FinePix X",
       [](file_state& fs) {
         // The row margin is about half of 0x7FFFFFF0, and multiplying it by the sensor width to
         // find the data start goes far beyond 32 bits. The secondary flag adds the doubled stored
         // width on top.
         fs.sensor_width = fs.sensor_height = 0x7FFFFFF0;
         fs.image_width = fs.image_height = 2;
         fs.fuji_secondary = 1;
       },
       fuji_load_raw},
      {"OLYMPUS", "C5050Z", [](file_state& fs) { fs.image_height = INT32_MAX; },
       olympus_interlaced_load_raw},
      {"KODAK", "DCS420", [](file_state& fs) { fs.image_width = INT32_MIN; }, kodak_easy_load_raw},
      {"KODAK", "DC4800",
       [](file_state& fs) {
         fs.compression = 65000;
         fs.photometric = 6;
         // INT32_MAX is odd, so rounding it up to an even number is exactly the step that leaves
         // the range of int.
         fs.image_width = fs.image_height = INT32_MAX;
       },
       kodak_ycc_load_raw},
      {"Panasonic", "DMC-FZ30",
       [](file_state& fs) {
         // This width is needed to reach the settings that move the data start on by 12 bytes,
         // which INT32_MAX can't take in an int.
         fs.image_width = 3880;
         fs.data_start = INT32_MAX;
       },
       unpacked_load_raw},
      {"Imacon", "Ixpress", [](file_state& fs) { fs.sensor_width = fs.sensor_height = INT32_MAX; },
       unpacked_load_raw},
      // Found by fuzzing: an X3F header claiming a huge height overflowed the
      // stretch test.
      {"SIGMA", "SD10",
       [](file_state& fs) {
         fs.foveon_flag = 1;
         // Twice this height is 2785017980, above the int limit of 2147483647, while the height by
         // itself still fits.
         fs.image_height = 1392508990;
         fs.image_width = 2;
       },
       x3f_load_raw},
  };
  for (auto& c : cases) {
    test_context t(std::vector<uint8_t>(64));
    // Switched on for all rows, though only the Fuji row claims secondary samples; there it brings
    // the extra offset into the calculation.
    t->opt.opt_secondary = 1;
    set_text(t->fs.camera_make, c.make);
    set_text(t->fs.camera_model, c.model);
    t->fs.cfa_pattern = 0x94949494;
    // Runs last, so a row's extreme values replace anything set above.
    c.setup(t->fs);
    // Damaged sizes are not an error at this stage: the rules must still succeed and pick a
    // decoder. The resulting geometry is left unchecked on purpose, since the test promises no
    // particular value for it.
    EXPECT_EQ(apply_camera_rules(*t), 0) << c.model;
    EXPECT_EQ(t->fs.raw_loader, c.want) << c.model;
  }
}

} // namespace
