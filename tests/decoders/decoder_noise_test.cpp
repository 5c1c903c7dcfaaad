// SPDX-License-Identifier: MIT
// Damaged files and impossible geometry for the Fuji, Phase One, Leaf, Sony,
// SMaL and PowerShot 600 decoders: each one ends without touching memory
// outside its buffers (the sanitizer build checks that), without endless
// work on rows the picture cannot show, and without failing the file.
#include <gtest/gtest.h>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/raster_fixture.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::set_picture;
using ortix::test::test_context;

namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  return out;
}

struct geometry {
  const char* what;
  int sensor_width, sensor_height, crop_top, crop_left, diag;
};

} // namespace

TEST(DecoderNoise, NoiseAndImpossibleGeometryEndCleanly) {
  const std::pair<const char*, loader_fn> decoders[] = {
      {"fuji", fuji_load_raw},
      {"phase_one", phase_one_load_raw},
      {"phase_one_c", phase_one_load_raw_c},
      {"leaf", leaf_load_raw},
      {"sony", sony_load_raw},
      {"smal6", smal_version6_load_raw},
      {"smal9", smal_version9_load_raw},
      {"powershot600", powershot600_load_raw},
  };
  const geometry shapes[] = {
      {"plain", 40, 30, 0, 0, 20},
      {"odd rows", 41, 31, 1, 1, 21},
      {"rows narrower than the picture", 3, 30, 0, 0, 20},
      {"crop beyond the rows", 40, 30, 1000000, 1000000, 20},
      {"negative crop", 40, 30, -5, -7, -3},
      // Stored rows wider than the file, far more of them than the picture
      // needs, and the widest Fuji layout a RAF header can give.
      {"huge sensor", 1 << 20, 1 << 30, 0, 0, 65535},
      {"zero width", 0, 30, 0, 0, 0},
  };
  for (const auto& [name, decode] : decoders)
    for (const geometry& g : shapes) {
      SCOPED_TRACE(testing::Message() << name << ": " << g.what);
      // A SMaL header gives the stored raster and the picture one size, and
      // the coder has to run through every stored pixel.
      if (std::string(name).starts_with("smal") && std::string(g.what) == "huge sensor") continue;
      for (uint32_t seed : {1u, 2u}) {
        test_context t(noise(300000, seed));
        file_state& fs = t->fs;
        fs.byte_order = seed == 1 ? 0x4949 : 0x4D4D;
        fs.sensor_width = g.sensor_width;
        fs.sensor_height = g.sensor_height;
        fs.crop_top = g.crop_top;
        fs.crop_left = g.crop_left;
        fs.fuji_diag_width = g.diag;
        fs.fuji_layout = int(seed & 1);
        fs.curve_offset = 123;
        fs.data_start = 1000;
        fs.color_count = 4;
        set_picture(*t, 36, 33, 0xE1E4E1E4);
        fs.sensor_width = g.sensor_width;
        fs.sensor_height = g.sensor_height;
        t->in_file.seek(fs.data_start, SEEK_SET);
        EXPECT_NO_THROW(decode(*t));
        EXPECT_EQ(fs.pixels.size(), size_t(36 * 33));
        EXPECT_EQ(t.err_text(), "");
      }
    }
}
