// SPDX-License-Identifier: MIT
#include "identify/probes.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace ortix {

namespace {
// Reads count bytes from the current position; what the file does not hold
// reads as zero.
template <size_t N> std::array<uint8_t, N> read_bytes(context& ctx) {
  std::array<uint8_t, N> b{};
  ctx.in_file.read(b.data(), 1, N);
  return b;
}

// Positions the stream count bytes before the end (at the start when the file
// is shorter).
void seek_tail(context& ctx, int64_t count) {
  if (ctx.in_file.seek(-count, SEEK_END) != 0) ctx.in_file.seek(0, SEEK_SET);
}
} // namespace

int nikon_probe_compressed(context& ctx) {
  if (ctx.fs.compression != 34713) return 0;
  if (std::strcmp(text(ctx.fs.camera_model), "D100") != 0) return 1;
  ctx.in_file.seek(ctx.fs.data_start, SEEK_SET);
  auto b = read_bytes<256>(ctx);
  // Checks the last byte of each 16-byte group, 15 to 255; one nonzero byte means compressed.
  // Bytes missing from a short file read as zero and count as plain.
  for (size_t i = 15; i < b.size(); i += 16)
    if (b[i]) return 1;
  return 0;
}

int nikon_probe_e995(context& ctx) {
  std::array<int, 256> histogram{};
  seek_tail(ctx, 2000);
  for (int i = 0; i < 2000; i++) {
    int c = ctx.in_file.getc();
    // EOF is not a byte value and would index outside the histogram.
    if (c != EOF) histogram[static_cast<size_t>(c)]++;
  }
  for (int value : {0x00, 0x55, 0xAA, 0xFF})
    if (histogram[static_cast<size_t>(value)] < 200) return 0;
  return 1;
}

int nikon_probe_e2100(context& ctx) {
  ctx.in_file.seek(0, SEEK_SET);
  // Looks at 12288 bytes. A file that ends sooner yields zeros, which fail the first mask.
  for (int group = 0; group < 1024; group++) {
    auto t = read_bytes<12>(ctx);
    for (int i : {1, 6, 8, 11})
      if ((t[static_cast<size_t>(i)] & 0x03) != 0x03) return 0;
    for (int i : {2, 4, 7, 9})
      if ((t[static_cast<size_t>(i)] & 0x30) != 0x30) return 0;
  }
  return 1;
}

int nikon_probe_e3700(context& ctx) {
  seek_tail(ctx, 952);
  auto tail = read_bytes<952>(ctx);
  int64_t sum[2] = {0, 0};
  // Four-byte groups alternate between the two sums: bytes 0 to 3 go to sum[0], 4 to 7 to sum[1].
  // One sum must exceed four times the other to decide, so an all-zero tail gives 0.
  for (size_t i = 0; i < tail.size(); i++) sum[(i >> 2) & 1] += tail[i];
  if (sum[1] > 4 * sum[0]) return 2;
  if (sum[0] > 4 * sum[1]) return 1;
  return 0;
}

int minolta_probe_z2(context& ctx) {
  seek_tail(ctx, 424);
  auto tail = read_bytes<424>(ctx);
  for (uint8_t b : tail)
    if (b) return 1;
  return 0;
}

uint16_t infer_byte_order(context& ctx, int word_count) {
  // A ring of the last four words read, two bytes each.
  uint8_t ring[4][2] = {};
  auto next_word = [&](int slot) {
    for (int k = 0; k < 2; k++) {
      int c = ctx.in_file.getc();
      ring[slot][k] = static_cast<uint8_t>(c == EOF ? 0xFF : c);
    }
  };
  next_word(0);
  next_word(1);
  // Too few words to compare; the two already read stay consumed.
  if (word_count <= 2) return 0x4949;
  double sum_big = 0, sum_little = 0;
  for (int i = 2, n = word_count - 2; n-- > 0; i = (i + 1) & 3) {
    next_word(i);
    const uint8_t* b = ring[i];
    // Slot i ^ 2 holds the word read two positions earlier, so each word is compared with its
    // second neighbour.
    const uint8_t* p = ring[i ^ 2];
    // For bytes 01 00 then 01 02, the big-endian difference is -2 and the little-endian one -512,
    // which favours 0x4D4D.
    double big = (p[0] << 8 | p[1]) - (b[0] << 8 | b[1]);
    double little = (p[1] << 8 | p[0]) - (b[1] << 8 | b[0]);
    sum_big += big * big;
    sum_little += little * little;
  }
  // Equal sums, as from constant data, give 0x4949.
  return sum_big < sum_little ? 0x4D4D : 0x4949;
}

} // namespace ortix
