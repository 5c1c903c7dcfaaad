// SPDX-License-Identifier: MIT
// Canon PowerShot 600: 10-bit samples of a four-color sensor, even rows
// first.  The decoder calibrates the data itself: black from the masked
// columns, fixed gains per site, then white balance and color matrix.
#include "decoders/powershot600.h"

#include <cstdio>
#include <cstdlib>

#include "decoders/decoders.h"

namespace ortix {

namespace {

// Gains in 1/512 units by 2 * (row mod 4) + (column mod 2).
constexpr int ps600_gain_table[8] = {1141, 1145, 1128, 1109, 1178, 1149, 1128, 1109};

// Temperature, then one value per channel, in increasing temperature.
constexpr int ps600_temperature_table[4][5] = {
    {667, 358, 397, 565, 452},
    {731, 390, 367, 499, 517},
    {1119, 396, 348, 448, 537},
    {1399, 485, 431, 508, 688},
};

// Camera colors to output RGB in 1/1024 units; matrix 2 is never chosen.
constexpr int ps600_matrix_table[6][3][4] = {
    {{-190, 702, -1878, 2390}, {1861, -1349, 905, -393}, {-432, 944, 2617, -2105}},
    {{-1203, 1715, -1136, 1648}, {1388, -876, 267, 245}, {-1641, 2153, 3921, -3409}},
    {{-615, 1127, -1563, 2075}, {1437, -925, 509, 3}, {-756, 1268, 2519, -2007}},
    {{-190, 702, -1886, 2398}, {2153, -1641, 763, -251}, {-452, 964, 3040, -2528}},
    {{-190, 702, -1878, 2390}, {1861, -1349, 905, -393}, {-432, 944, 2617, -2105}},
    {{-807, 1319, -1785, 2297}, {1388, -876, 769, -257}, {-230, 742, 2067, -1555}},
};

} // namespace

// Ten bytes hold eight samples: the high eight bits of each in bytes 0, 2..8,
// their low two bits gathered in bytes 1 and 9.
void powershot600_unpack_row(const uint8_t* b, int* p) {
  // Each pass turns 10 bytes into 8 samples, so 112 passes use up the 1120 bytes and fill all 896
  // entries; the caller's buffers must have those sizes.
  for (int i = 0; i < ps600_row_bytes; i += 10, b += 10, p += 8) {
    p[0] = b[0] << 2 | b[1] >> 6;
    p[1] = b[2] << 2 | (b[1] >> 4 & 3);
    p[2] = b[3] << 2 | (b[1] >> 2 & 3);
    p[3] = b[4] << 2 | (b[1] & 3);
    // Byte 9 gives its bit pairs from the lowest upwards, byte 1 from the highest downwards.
    p[4] = b[5] << 2 | (b[9] & 3);
    p[5] = b[6] << 2 | (b[9] >> 2 & 3);
    p[6] = b[7] << 2 | (b[9] >> 4 & 3);
    p[7] = b[8] << 2 | b[9] >> 6;
  }
}

void powershot600_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  uint8_t bytes[ps600_row_bytes] = {};
  int samples[ps600_row_samples];
  const int width = fs.image_width < ps600_row_samples ? fs.image_width : ps600_row_samples;
  const int masked_from = fs.image_width < 0 ? 0 : width;

  int64_t black = fs.black_level;
  int row = 0;
  for (int i = 0; i < fs.image_height; i++) {
    ctx.in_file.read(bytes, 1, ps600_row_bytes);
    powershot600_unpack_row(bytes, samples);
    for (int c = 0; c < width; c++)
      store_cfa_sample(ctx, row, c, static_cast<unsigned>(samples[c]));
    for (int c = masked_from; c < ps600_row_samples; c++) black += samples[c];
    // Even rows, then odd rows.
    if ((row += 2) >= fs.image_height) row = 1;
  }
  // Zero when the picture is as wide as the stored row or has no rows; the division is then
  // skipped.
  const int64_t masked = int64_t(ps600_row_samples - masked_from) * fs.image_height;
  fs.black_level = static_cast<int>(masked > 0 ? black / masked : black) - 4;

  for (int r = 0; r < fs.image_height; r++)
    for (int c = 0; c < fs.image_width; c++) {
      uint16_t* s = cfa_sample(ctx, r, c);
      if (!s) continue;
      // At row 0, column 0 with black 20, a sample of 100 becomes 1141 * 80 >> 9 = 178. Samples
      // below black come out negative and are set to 0, since the unsigned store would wrap them
      // to large values.
      int v = (ps600_gain_table[2 * (r & 3) + (c & 1)] * (*s - fs.black_level)) >> 9;
      *s = static_cast<uint16_t>(v < 0 ? 0 : v);
    }

  // The fixed balance comes first because the automatic one may return without writing pre_mul,
  // and the matrix choice then reads these values.
  powershot600_fixed_wb(ctx, 1311);
  powershot600_auto_wb(ctx);
  powershot600_matrix(ctx);
  // 1109 is the smallest gain in the table, so this is full scale at the least amplified sites:
  // black 20 gives 1003 * 1109 >> 9 = 2172. It must be computed before the black level, already
  // subtracted from the samples, is cleared.
  fs.white_level = ((1023 - fs.black_level) * 1109) >> 9;
  fs.black_level = 0;
}

void powershot600_fixed_wb(context& ctx, int temperature) {
  const auto& table = ps600_temperature_table;
  // hi ends at the last row not above the temperature and lo at the first not below it: for 1311
  // these are the rows 1119 and 1399, and frac is 192 / 280 = 0.686. On an exact match or outside
  // the table both meet in one row, and frac stays 0 instead of dividing by zero.
  int hi = 3, lo = 0;
  while (hi > 0 && table[hi][0] > temperature) hi--;
  while (lo < 3 && table[lo][0] < temperature) lo++;
  float frac = 0;
  if (hi != lo)
    frac = static_cast<float>(temperature - table[hi][0]) /
           static_cast<float>(table[lo][0] - table[hi][0]);
  for (int k = 0; k < 4; k++)
    ctx.fs.pre_mul[k] = 1 / (frac * static_cast<float>(table[lo][k + 1]) +
                             (1 - frac) * static_cast<float>(table[hi][k + 1]));
}

int powershot600_color(context& ctx, int ratios[2], int trim) {
  const bool flash = ctx.fs.flash_flag != 0;
  bool clipped = false;
  int limit;
  if (!flash) {
    if (ratios[1] < -264 || ratios[1] > 461) return 2;
    if (ratios[1] < -50) ratios[1] = -50, clipped = true;
    limit = 307;
  } else {
    if (ratios[1] < -104) ratios[1] = -104, clipped = true;
    limit = 12;
  }
  if (ratios[1] > limit) ratios[1] = limit, clipped = true;

  // The two lines meet at the switch: 196 gives -38 - 76 = -114 and 197 gives 9 - 123 = -114.
  const int target = (!flash && ratios[1] >= 197) ? ((ratios[1] * 48) >> 10) - 123
                                                  : -38 - ((ratios[1] * 398) >> 10);
  if (target - trim <= ratios[0] && ratios[0] <= target + 20 && !clipped) return 0;
  int miss = target - ratios[0];
  if (std::abs(miss) >= trim * 4) return 2;
  // Clamping the miss moves the ratio to the nearer edge of the accepted window. With trim 40 and
  // target -76, a ratio of -150 misses by 74, under the limit of 160, and becomes -116. A ratio
  // already inside keeps its value and gets here only because ratios[1] was clipped.
  if (miss < -20) miss = -20;
  if (miss > trim) miss = trim;
  ratios[0] = target - miss;
  return 1;
}

void powershot600_auto_wb(context& ctx) {
  file_state& fs = ctx.fs;
  // Only exposures 10 to 12 make a difference; anything else, even a value
  // that is not a number, falls on one side.
  const double ev = double(fs.exposure_value) + 0.5;
  const int exposure = !(ev >= 9) ? 9 : ev >= 13 ? 13 : static_cast<int>(ev);
  int trim = exposure < 10 ? 150 : exposure > 12 ? 20 : 20 * (14 - exposure);
  if (fs.flash_flag != 0) trim = 80;

  // Index 0: patches accepted as they are; 1: accepted after correction.
  int64_t sum[2][8] = {};
  int64_t count[2] = {};
  for (int row = 14; row < fs.image_height - 14; row += 4)
    for (int col = 10; col < fs.image_width; col += 2) {
      // Slots 0..3: the upper 2 x 2 square by color, 4..7 the lower one.
      int slot[8] = {};
      for (int i = 0; i < 8; i++) {
        int r = row + (i >> 1), c = col + (i & 1);
        const uint16_t* s = cfa_sample(ctx, r, c);
        slot[(i & 4) + color_at(fs.cfa_pattern, r, c)] = s ? *s : 0;
      }
      bool usable = true;
      // The lower bound also rejects slots left at 0 by absent samples and keeps the divisors s[0]
      // and s[2] below from being zero.
      for (int k = 0; k < 8; k++)
        if (slot[k] < 150 || slot[k] > 1500) usable = false;
      for (int k = 0; k < 4; k++)
        if (std::abs(slot[k] - slot[k + 4]) > 50) usable = false;
      if (!usable) continue;

      int ratios[2][2], result[2];
      for (int h = 0; h < 2; h++) {
        const int* s = slot + 4 * h;
        ratios[h][0] = (s[1] - s[0]) * 1024 / s[0];
        ratios[h][1] = (s[3] - s[2]) * 1024 / s[2];
        result[h] = powershot600_color(ctx, ratios[h], trim);
      }
      if (result[0] == 2 || result[1] == 2) continue;
      for (int h = 0; h < 2; h++)
        if (result[h] == 1) {
          int* s = slot + 4 * h;
          // Slots 0 and 2 stay as references and only 1 and 3 are rebuilt: a ratio of -102 against
          // 500 gives 922 * 500 >> 10 = 450.
          s[1] = ((ratios[h][0] + 1024) * s[0]) >> 10;
          s[3] = ((ratios[h][1] + 1024) * s[2]) >> 10;
        }
      const int a = result[0] | result[1];
      for (int k = 0; k < 8; k++) sum[a][k] += slot[k];
      count[a]++;
    }
  if (!count[0] && !count[1]) return;
  // Corrected patches are used only when they outnumber the untouched ones by more than 200 to 1;
  // a single untouched patch still wins against 200.
  const int a = count[0] * 200 < count[1] ? 1 : 0;
  for (int k = 0; k < 4; k++)
    fs.pre_mul[k] = static_cast<float>(1.0 / double(sum[a][k] + sum[a][k + 4]));
}

void powershot600_matrix(context& ctx) {
  file_state& fs = ctx.fs;
  const float r1 = fs.pre_mul[1] / fs.pre_mul[2];
  const float r2 = fs.pre_mul[3] / fs.pre_mul[2];
  // Ratios outside the ranges tested below keep matrix 0. The fixed balance for 1311 gives r1 =
  // 1.21 and r2 = 0.76, hence matrix 1 without flash.
  int m = 0;
  if (r1 > 1 && r1 <= 1.28 && r2 < 0.8789) m = 1;
  if (r1 > 1.28 && r1 <= 2) {
    if (r2 < 0.8789)
      m = 3;
    else if (r2 <= 2)
      m = 4;
  }
  if (fs.flash_flag != 0) m = 5;
  fs.matrix_ready = 1;
  const int colors = fs.color_count < 0 ? 0 : fs.color_count > 4 ? 4 : fs.color_count;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < colors; c++)
      fs.color_matrix[r][c] = static_cast<float>(ps600_matrix_table[m][r][c]) / 1024;
}

} // namespace ortix
