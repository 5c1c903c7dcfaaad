// SPDX-License-Identifier: MIT
// DNG opcode lists applied to small pictures, compared with values worked
// out by hand from the opcode definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "processing/dng.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::test_context;

// Builds a big-endian opcode list.
class opcode_list {
public:
  struct params {
    std::vector<uint8_t> b;
    params& u32(uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
      return *this;
    }
    params& u16(uint32_t v) {
      b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
      return *this;
    }
    params& f64(double d) {
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      return u32(uint32_t(bits >> 32)).u32(uint32_t(bits));
    }
    params& f32(float f) {
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      return u32(bits);
    }
    // top, left, bottom, right, plane, planes, row pitch, column pitch
    params& area(uint32_t t, uint32_t l, uint32_t b_, uint32_t r, uint32_t plane = 0,
                 uint32_t planes = 1, uint32_t row_pitch = 1, uint32_t col_pitch = 1) {
      return u32(t).u32(l).u32(b_).u32(r).u32(plane).u32(planes).u32(row_pitch).u32(col_pitch);
    }
  };
  opcode_list& add(uint32_t id, const params& p, uint32_t flags = 0) {
    ops_.push_back({id, flags, p.b});
    return *this;
  }
  std::vector<uint8_t> bytes(int count_override = -1) const {
    params out;
    out.u32(count_override >= 0 ? uint32_t(count_override) : uint32_t(ops_.size()));
    for (const auto& o : ops_) {
      out.u32(o.id).u32(0x01030000).u32(o.flags).u32(uint32_t(o.p.size()));
      out.b.insert(out.b.end(), o.p.begin(), o.p.end());
    }
    return out.b;
  }

private:
  struct op {
    uint32_t id, flags;
    std::vector<uint8_t> p;
  };
  std::vector<op> ops_;
};
using params = opcode_list::params;

dng_planes picture(int w, int h, int planes, std::function<float(int, int, int)> value) {
  dng_planes im;
  im.width = w, im.height = h, im.planes = planes;
  im.data.resize(size_t(w) * size_t(h) * size_t(planes));
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++)
      for (int p = 0; p < planes; p++) im.at(r, c, p) = value(r, c, p);
  return im;
}

const auto base_value = [](int r, int c, int p) {
  return 0.1f + 0.01f * float(r * 8 + c) + 0.2f * p;
};

// Opcodes that change each sample by a rule: every sample of a 6 x 5
// two-plane picture is compared with the rule's value.
TEST(DngOpcodes, PerSampleOpcodes) {
  params short_table, inverting;
  short_table.area(0, 0, 5, 6, 1, 1).u32(4);
  for (uint32_t v : {100u, 200u, 300u, 400u}) short_table.u16(v);
  inverting.area(0, 0, 5, 6, 0, 1).u32(65536);
  for (uint32_t v = 0; v < 65536; v++) inverting.u16(65535 - v);
  struct row {
    const char* name;
    uint32_t id;
    params p;
    std::function<float(int, int, int, float)> expect; // (row, col, plane, before)
  } cases[] = {
      {"MapTable: plane 1, values past the table take its last entry", 7, short_table,
       [](int, int, int p, float v) { return p == 1 ? 400 / 65535.0f : v; }},
      {"MapTable: a full table on plane 0", 7, inverting,
       [](int, int, int p, float v) {
         return p == 0 ? float(65535 - std::lround(v * 65535)) / 65535.0f : v;
       }},
      {"MapPolynomial: 0.05 + 2x on rows 1 and 3 of columns 1..4, clipped at 1", 8,
       params().area(1, 1, 4, 5, 0, 2, 2, 1).u32(1).f64(0.05).f64(2),
       [](int r, int c, int, float v) {
         bool in = (r == 1 || r == 3) && c >= 1 && c <= 4;
         return in ? std::min(0.05f + 2 * v, 1.0f) : v;
       }},
      {"DeltaPerRow: rows 0, 2, 4 of plane 0", 10,
       params().area(0, 0, 5, 6, 0, 1, 2, 1).u32(3).f32(0.5f).f32(-0.25f).f32(1),
       [](int r, int, int p, float v) {
         static const float d[3] = {0.5f, -0.25f, 1};
         return p == 0 && r % 2 == 0 ? v + d[r / 2] : v;
       }},
      {"DeltaPerColumn: columns 2..3", 11,
       params().area(0, 2, 5, 4, 0, 2).u32(2).f32(0.125f).f32(0.25f),
       [](int, int c, int, float v) { return c == 2   ? v + 0.125f
                                             : c == 3 ? v + 0.25f
                                                      : v; }},
      {"ScalePerRow: rows 3..4 of plane 1", 12,
       params().area(3, 0, 5, 6, 1, 1).u32(2).f32(2).f32(0.5f),
       [](int r, int, int p, float v) { return p == 1 && r >= 3 ? v * (r == 3 ? 2 : 0.5f) : v; }},
      {"ScalePerColumn: every other column from 1", 13,
       params().area(0, 1, 5, 6, 0, 2, 1, 2).u32(3).f32(3).f32(4).f32(5),
       [](int, int c, int, float v) { return c % 2 == 1 ? v * float(3 + c / 2) : v; }},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    test_context t;
    dng_planes im = picture(6, 5, 2, base_value);
    dng_apply_opcodes(*t, opcode_list().add(c.id, c.p).bytes(), im);
    for (int r = 0; r < 5; r++)
      for (int col = 0; col < 6; col++)
        for (int p = 0; p < 2; p++)
          EXPECT_NEAR(im.at(r, col, p), c.expect(r, col, p, base_value(r, col, p)), 1e-6)
              << r << "," << col << "," << p;
    EXPECT_EQ(t.err_text(), "");
  }
}

// A 2 x 2 gain map over a 2 x 2 picture: pixel centres sit at a quarter and
// three quarters of the map's spacing, so each gain is a bilinear blend.
TEST(DngOpcodes, GainMapIsInterpolatedAtPixelCentres) {
  params p;
  p.area(0, 0, 2, 2).u32(2).u32(2).f64(1).f64(1).f64(0).f64(0).u32(1);
  for (float g : {1.0f, 2.0f, 3.0f, 4.0f}) p.f32(g);
  test_context t;
  dng_planes im = picture(2, 2, 1, [](int, int, int) { return 0.1f; });
  dng_apply_opcodes(*t, opcode_list().add(9, p).bytes(), im);
  // gain(v, h) = 1 + h + 2v at v, h in {0.25, 0.75}
  EXPECT_NEAR(im.at(0, 0, 0), 0.1 * 1.75, 1e-6);
  EXPECT_NEAR(im.at(0, 1, 0), 0.1 * 2.25, 1e-6);
  EXPECT_NEAR(im.at(1, 0, 0), 0.1 * 2.75, 1e-6);
  EXPECT_NEAR(im.at(1, 1, 0), 0.1 * 3.25, 1e-6);
}

TEST(DngOpcodes, VignetteGainGrowsWithTheRadius) {
  test_context t;
  dng_planes im = picture(4, 4, 1, [](int, int, int) { return 0.2f; });
  // k0 = 1: gain 1 + r^2, r measured from the centre to the farthest corner.
  dng_apply_opcodes(
      *t,
      opcode_list().add(3, params().f64(1).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5)).bytes(),
      im);
  // Pixel (0, 0) has its centre 1.5 from the centre on both axes, the
  // corner lies 2 away on both.
  EXPECT_NEAR(im.at(0, 0, 0), 0.2 * (1 + 4.5 / 8), 1e-6);
  EXPECT_NEAR(im.at(1, 2, 0), 0.2 * (1 + 0.5 / 8), 1e-6);
}

// A picture whose value is its column index: bilinear sampling is exact on
// it, so the source position of every warp can be read off.
TEST(DngOpcodes, WarpsSampleWhereTheModelSays) {
  const int w = 9, h = 3;
  auto ramp = [](int, int c, int) { return float(c); };
  // Centre (4.5, 1.5) in pixel-edge coordinates, farthest corner m away; row
  // 1 passes through it, so only the horizontal offset counts there.
  const double cx = 4.5, m = std::sqrt(4.5 * 4.5 + 1.5 * 1.5);
  {
    // Rectilinear, kr0 = 0.5 on plane 0 (a zoom), identity on plane 1.
    test_context t;
    dng_planes im = picture(w, h, 2, ramp);
    params p;
    p.u32(2);
    for (double k : {0.5, 0.0, 0.0, 0.0, 0.0, 0.0}) p.f64(k);
    for (double k : {1.0, 0.0, 0.0, 0.0, 0.0, 0.0}) p.f64(k);
    p.f64(0.5).f64(0.5);
    dng_apply_opcodes(*t, opcode_list().add(1, p).bytes(), im);
    for (int c = 0; c < w; c++) {
      double source = cx + 0.5 * (c + 0.5 - cx) - 0.5;
      EXPECT_NEAR(im.at(1, c, 0), source, 1e-5) << c;
      EXPECT_NEAR(im.at(1, c, 1), c, 1e-5) << c;
    }
    EXPECT_EQ(t.err_text(), "");
  }
  {
    // Fisheye, kr0 = 1: a point at normalised radius r comes from atan(r).
    test_context t;
    dng_planes im = picture(w, h, 1, ramp);
    params p;
    p.u32(1).f64(1).f64(0).f64(0).f64(0).f64(0.5).f64(0.5);
    dng_apply_opcodes(*t, opcode_list().add(2, p).bytes(), im);
    const int c = 8; // centre row: dy = 0
    double dx = (c + 0.5 - cx) / m;
    double source = cx + m * std::atan(dx) - 0.5;
    EXPECT_NEAR(im.at(1, c, 0), source, 1e-5);
    EXPECT_LT(im.at(1, c, 0), c); // the edge is pulled in
  }
}

// A 6 x 6 mosaic whose sites hold 0.1 .. 0.4 by their position in the 2 x 2
// tile; bad sites take the mean of their same-color neighbours.
TEST(DngOpcodes, BadPixelsTakeTheirColorsNeighbours) {
  auto tile = [](int r, int c, int) { return 0.1f * float(1 + (r % 2) * 2 + c % 2); };
  auto mosaic = [&] {
    dng_planes im = picture(6, 6, 1, tile);
    im.mosaic = true;
    return im;
  };
  {
    test_context t;
    dng_planes im = mosaic();
    im.at(2, 2, 0) = 0, im.at(3, 4, 0) = 0;
    dng_apply_opcodes(*t, opcode_list().add(4, params().u32(0).u32(1)).bytes(), im);
    for (int r = 0; r < 6; r++)
      for (int c = 0; c < 6; c++) EXPECT_NEAR(im.at(r, c, 0), tile(r, c, 0), 1e-6) << r << c;
  }
  {
    test_context t;
    dng_planes im = mosaic();
    im.top = 10, im.left = 20; // the list counts in stage coordinates
    im.at(1, 1, 0) = 0.9f, im.at(4, 0, 0) = 0.9f, im.at(4, 1, 0) = 0.9f, im.at(5, 0, 0) = 0.9f;
    params p;
    p.u32(0).u32(1).u32(1).u32(11).u32(21).u32(14).u32(20).u32(16).u32(22);
    dng_apply_opcodes(*t, opcode_list().add(5, p).bytes(), im);
    for (int r = 0; r < 6; r++)
      for (int c = 0; c < 6; c++) EXPECT_NEAR(im.at(r, c, 0), tile(r, c, 0), 1e-6) << r << c;
  }
}

TEST(DngOpcodes, TrimBoundsIsReportedNarrowestFirst) {
  test_context t;
  dng_planes im = picture(4, 4, 1, base_value);
  auto r = dng_apply_opcodes(*t,
                             opcode_list()
                                 .add(6, params().u32(1).u32(0).u32(4).u32(3))
                                 .add(6, params().u32(0).u32(1).u32(3).u32(4))
                                 .bytes(),
                             im);
  ASSERT_TRUE(r.trim);
  EXPECT_EQ(r.trim_top, 1);
  EXPECT_EQ(r.trim_left, 1);
  EXPECT_EQ(r.trim_bottom, 3);
  EXPECT_EQ(r.trim_right, 3);
}

// Unknown and damaged opcodes: the list goes on, a warning unless the
// opcode is optional; a damaged list ends where the damage starts.
TEST(DngOpcodes, UnknownDamagedAndTruncatedLists) {
  const params add_half = params().area(0, 0, 4, 4).u32(1).f64(0.5).f64(1);
  const params short_area = params().u32(0).u32(0).u32(4);
  struct row {
    const char* name;
    std::vector<uint8_t> list;
    bool applied; // whether the MapPolynomial (x + 0.5) took effect
    std::string err;
  } cases[] = {
      {"optional unknown", opcode_list().add(99, params().u32(7), 1).add(8, add_half).bytes(), true,
       ""},
      {"required unknown", opcode_list().add(99, params().u32(7)).add(8, add_half).bytes(), true,
       "t.raw: DNG opcode 99 not supported, skipped\n"},
      {"warp on a mosaic is not done",
       opcode_list().add(1, params().u32(1)).add(8, add_half).bytes(), true,
       "t.raw: DNG opcode 1 not supported, skipped\n"},
      {"parameters too short", opcode_list().add(8, short_area).add(8, add_half).bytes(), true,
       "t.raw: damaged DNG opcode 8 skipped\n"},
      {"gain map with more points than bytes",
       opcode_list()
           .add(9, params().area(0, 0, 4, 4).u32(1000).u32(1000).f64(1).f64(1).f64(0).f64(0).u32(1))
           .add(8, add_half)
           .bytes(),
       true, "t.raw: damaged DNG opcode 9 skipped\n"},
      {"count beyond the bytes", opcode_list().add(8, add_half).bytes(3000000), false,
       "t.raw: damaged DNG opcode list\n"},
      {"parameter size beyond the list",
       [&] {
         auto b = opcode_list().add(8, add_half).bytes();
         b[16] = 0x7F; // the size field's top byte
         return b;
       }(),
       false, "t.raw: damaged DNG opcode list\n"},
      {"cut short",
       [&] {
         auto b = opcode_list().add(8, add_half).bytes();
         b.resize(b.size() - 3);
         return b;
       }(),
       false, "t.raw: damaged DNG opcode list\n"},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    test_context t({}, "t.raw");
    dng_planes im = picture(4, 4, 1, [](int, int, int) { return 0.25f; });
    im.mosaic = true;
    dng_apply_opcodes(*t, c.list, im);
    EXPECT_NEAR(im.at(3, 3, 0), c.applied ? 0.75 : 0.25, 1e-6);
    EXPECT_EQ(t.err_text(), c.err);
  }
}

// Areas and coordinates reaching beyond the picture act on the part inside
// and touch nothing outside it (the sanitizer run checks the bounds).
TEST(DngOpcodes, AreasBeyondThePictureStayInside) {
  test_context t;
  dng_planes im = picture(3, 3, 1, [](int, int, int) { return 0.5f; });
  params far_list;
  far_list.u32(0).u32(2).u32(1);
  far_list.u32(0xFFFFFFF0).u32(0xFFFFFFF0).u32(0).u32(0);                   // points
  far_list.u32(0xFFFFFF00).u32(0xFFFFFF00).u32(0xFFFFFFFF).u32(0xFFFFFFFF); // rectangle
  dng_apply_opcodes(
      *t,
      opcode_list()
          .add(10, params().area(2, 0, 5, 3, 0, 0xFFFFFFFF).u32(3).f32(0.25f).f32(9).f32(9))
          .add(11, params().area(0, 1, 3, 2, 7, 1).u32(1).f32(1)) // no plane 7
          .add(5, far_list)
          .add(12, params().area(1, 0, 2, 3).u32(1).f32(2))
          // Found by fuzzing: a plane number past 2^31 was taken as a
          // negative plane by the gain map.
          .add(9, params()
                      .area(0, 0, 3, 3, 0x80000000u, 1)
                      .u32(1)
                      .u32(1)
                      .f64(1)
                      .f64(1)
                      .f64(0)
                      .f64(0)
                      .u32(1)
                      .f32(9))
          .bytes(),
      im);
  EXPECT_EQ(t.err_text(), "");
  for (int c = 0; c < 3; c++) {
    EXPECT_NEAR(im.at(0, c, 0), 0.5, 1e-6);
    EXPECT_NEAR(im.at(1, c, 0), 1.0, 1e-6);
    EXPECT_NEAR(im.at(2, c, 0), 0.75, 1e-6);
  }
}

// The opcodes run on pieces of rows at once: every one gives the samples of
// one thread, on a picture of many pieces whose bad samples sit on both
// sides of every seam between pieces.
TEST(DngOpcodes, SameSamplesOnAnyNumberOfThreads) {
  const int w = 256, h = 2048; // 128 rows a piece for two planes
  auto value = [](int r, int c, int p) {
    const bool seam = r % 128 == 127 || r % 128 == 0;
    return seam && c % 7 == 3 ? 0.25f : 0.1f + 0.0005f * float((r * 3 + c * 5 + p * 11) % 997);
  };
  params table;
  table.area(0, 0, h, w, 0, 2).u32(4);
  for (uint32_t v : {1000u, 30000u, 50000u, 65535u}) table.u16(v);
  params gains;
  gains.area(0, 0, h, w, 0, 2).u32(3).u32(2).f64(0.5).f64(1).f64(0).f64(0).u32(2);
  for (float g : {1.0f, 1.5f, 2.0f, 0.5f, 1.25f, 0.75f, 1.1f, 0.9f, 1.3f, 1.7f, 0.6f, 1.4f})
    gains.f32(g);
  params bad_list;
  bad_list.u32(0).u32(2).u32(1).u32(511).u32(10).u32(512).u32(11).u32(1020).u32(4).u32(1026).u32(8);
  params rows;
  rows.area(0, 0, h, w, 0, 1).u32(h);
  for (int r = 0; r < h; r++) rows.f32(0.001f * float(r % 13));
  params warp;
  warp.u32(1);
  for (double k : {1.02, 0.01, 0.0, 0.0, 0.001, -0.002}) warp.f64(k);
  warp.f64(0.4).f64(0.6);
  const std::vector<uint8_t> list =
      opcode_list()
          .add(4, params().u32(uint32_t(0.25 * 65535 + 0.5)).u32(0))
          .add(5, bad_list)
          .add(3, params().f64(0.3).f64(0.1).f64(0).f64(0).f64(0).f64(0.45).f64(0.55))
          .add(9, gains)
          .add(8, params().area(0, 0, h, w, 1, 1).u32(2).f64(0.01).f64(0.9).f64(0.05))
          .add(7, table)
          .add(10, rows)
          .add(1, warp)
          .bytes();
  std::vector<float> one;
  for (int threads : {1, 3}) {
    test_context t;
    t->worker_threads = threads;
    dng_planes im = picture(w, h, 2, value);
    dng_apply_opcodes(*t, list, im);
    EXPECT_EQ(t.err_text(), "");
    if (one.empty())
      one = im.data;
    else
      EXPECT_TRUE(im.data == one);
  }
}

} // namespace
} // namespace ortix
