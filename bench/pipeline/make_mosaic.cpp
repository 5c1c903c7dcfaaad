// SPDX-License-Identifier: MIT
// Writes a synthetic 12-bit RGGB mosaic twice: as an uncompressed DNG for
// ortix and as a 16-bit PGM for the OpenCV pipeline.  The scene has soft
// gradients, hard edges and sensor noise, so that the demosaic stages meet
// every kind of neighbourhood.
//
//   ortix_bench_mosaic WIDTH HEIGHT out.dng out.pgm
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Generates the mosaic in memory, then lays out a little-endian TIFF directory by hand and writes
// the same samples after it, and again as a PGM. Each directory field is held as an entry whose
// value is already serialized, so the size of that value alone decides whether it sits inside the
// field or after the directory. Sizes are therefore summed first, to know where the samples start,
// and the bytes are appended afterwards in the same order.
struct entry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> value; // little-endian, already in the field's type
};

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

entry shorts(uint16_t tag, std::vector<uint32_t> v) {
  entry e{tag, 3, uint32_t(v.size()), {}};
  for (uint32_t x : v) put16(e.value, x);
  return e;
}
entry longs(uint16_t tag, std::vector<uint32_t> v) {
  entry e{tag, 4, uint32_t(v.size()), {}};
  for (uint32_t x : v) put32(e.value, x);
  return e;
}
entry bytes(uint16_t tag, std::vector<uint8_t> v) {
  return {tag, 1, uint32_t(v.size()), v};
}
// The count includes the terminating zero, as TIFF asks: "Bench" has count 6.
entry ascii(uint16_t tag, const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return {tag, 2, uint32_t(v.size()), v};
}
// The type is 5 for unsigned or 10 for signed fractions. The count is of fractions, each 8 bytes,
// so -2000 over 10000 stands for -0.2.
entry rationals(uint16_t tag, uint16_t type, std::vector<int32_t> num, uint32_t den) {
  entry e{tag, type, uint32_t(num.size()), {}};
  for (int32_t n : num) put32(e.value, uint32_t(n)), put32(e.value, den);
  return e;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT out.dng out.pgm\n", argv[0]);
    return 2;
  }
  // Rounds down to even, 4001 to 4000, so that the 2 x 2 color pattern stays whole. Text that is
  // not a number gives 0 and is refused below.
  const uint32_t width = uint32_t(std::atoi(argv[1])) & ~1u;
  const uint32_t height = uint32_t(std::atoi(argv[2])) & ~1u;
  if (width < 8 || height < 8) return 2;

  std::vector<uint16_t> mosaic(size_t(width) * height);
  uint32_t seed = 2024;
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) {
      seed = seed * 1664525u + 1013904223u;
      const int color = int((y & 1) * 2 + (x & 1)); // R G / G B
      // A ramp that wraps every 1500 levels, plus steps of 900 between blocks of 97 x 61: from 200
      // to 3499 before the color scaling.
      int level = 200 + int((x * 3 + y * 2) % 1500) + int(((x / 97 + y / 61) % 3) * 900);
      if (color == 0) level = level * 3 / 4;
      if (color == 3) level = level / 2;
      level += int(seed >> 25) - 64; // noise of about +-64
      // With these constants the level stays between 36 and 3562; the clamp guards the 12-bit
      // range if they change.
      mosaic[size_t(y) * width + x] = uint16_t(level < 0 ? 0 : level > 4095 ? 4095 : level);
    }

  // The DNG: header, one directory, then the samples as 16-bit words.
  std::vector<entry> entries = {
      longs(254, {0}),
      longs(256, {width}),
      longs(257, {height}),
      shorts(258, {16}),
      shorts(259, {1}),
      shorts(262, {32803}),
      ascii(271, "Bench"),
      ascii(272, "Mosaic"),
      longs(273, {0}), // set below
      shorts(277, {1}),
      longs(278, {height}),
      longs(279, {uint32_t(mosaic.size() * 2)}),
      shorts(33421, {2, 2}),
      bytes(33422, {0, 1, 1, 2}),
      bytes(50706, {1, 1, 0, 0}),
      shorts(50717, {4095}),
      rationals(50721, 10, {8000, -2000, -500, -4000, 12000, 1500, -800, 2000, 6000}, 10000),
      rationals(50728, 5, {500, 1000, 700}, 1000),
  };
  // Entry count, 12 bytes per entry, and the link to the next directory: 18 entries take 222
  // bytes.
  const uint32_t ifd_size = 2 + 12 * uint32_t(entries.size()) + 4;
  uint32_t extra = 0;
  for (const entry& e : entries)
    if (e.value.size() > 4) extra += uint32_t(e.value.size() + (e.value.size() & 1));
  // The two names, padded to even lengths, and the two fraction lists take 110 bytes, so the
  // samples start at 8 + 222 + 110 = 340.
  const uint32_t data_at = 8 + ifd_size + extra;
  // The index must follow the position of tag 273 in the list. The new value is 4 bytes like the
  // old one, so the sizes above still hold.
  entries[8] = longs(273, {data_at});

  std::vector<uint8_t> file = {'I', 'I', 42, 0};
  put32(file, 8);
  std::vector<uint8_t> out_of_line;
  put16(file, uint32_t(entries.size()));
  for (const entry& e : entries) {
    put16(file, e.tag), put16(file, e.type), put32(file, e.count);
    if (e.value.size() <= 4) {
      std::vector<uint8_t> v = e.value;
      v.resize(4);
      file.insert(file.end(), v.begin(), v.end());
    } else {
      // The first such value lands at 230, right after the directory. The padding below must match
      // the one counted in extra, or the sample offset is wrong.
      put32(file, 8 + ifd_size + uint32_t(out_of_line.size()));
      out_of_line.insert(out_of_line.end(), e.value.begin(), e.value.end());
      if (out_of_line.size() & 1) out_of_line.push_back(0);
    }
  }
  put32(file, 0);
  file.insert(file.end(), out_of_line.begin(), out_of_line.end());
  for (uint16_t v : mosaic) put16(file, v);

  std::FILE* dng = std::fopen(argv[3], "wb");
  // Closing is checked too, since buffered data may fail to reach the disk only then.
  if (!dng || std::fwrite(file.data(), 1, file.size(), dng) != file.size() || std::fclose(dng))
    return 1;

  std::FILE* pgm = std::fopen(argv[4], "wb");
  if (!pgm) return 1;
  std::fprintf(pgm, "P5\n%u %u\n4095\n", width, height);
  std::vector<uint8_t> be(mosaic.size() * 2);
  // PGM stores 16-bit samples high byte first, the reverse of the DNG.
  for (size_t i = 0; i < mosaic.size(); i++)
    be[2 * i] = uint8_t(mosaic[i] >> 8), be[2 * i + 1] = uint8_t(mosaic[i]);
  if (std::fwrite(be.data(), 1, be.size(), pgm) != be.size() || std::fclose(pgm)) return 1;
  return 0;
}
