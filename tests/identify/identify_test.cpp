// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decoders/decoders.h"
#include "identify/identify.h"
#include "parsers/ciff_fixture.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// A Phase One directory at offset base (the "IIII" mark), with the given
// entries (tag, value).
std::vector<uint8_t> phase_one_at(size_t base, const std::vector<std::array<uint32_t, 2>>& entries,
                                  std::vector<uint8_t> prefix = {}) {
  byte_writer w(true);
  w.bytes(prefix).fill(base - prefix.size());
  w.text("IIII").u32(0x52617701).u32(16).u32(0);
  w.u32(static_cast<uint32_t>(entries.size())).u32(0);
  for (auto& e : entries) w.u32(e[0]).u32(0).u32(0).u32(e[1]);
  w.fill(512, 0x11);
  return w.data();
}

const std::vector<std::array<uint32_t, 2>> phase_one_image = {
    {0x108, 1000}, {0x109, 800}, {0x10C, 990}, {0x10D, 780}, {0x10F, 0x40}};

std::vector<uint8_t> crw_named(const std::string& make, const std::string& model) {
  ciff_heap names;
  names.add(0x080A, make_model(make, model));
  ciff_heap root;
  root.add_heap(0x300A, names);
  return crw_file(root);
}

} // namespace

TEST(Identify, PhaseOneMarkAnywhereInTheHeadComesFirst) {
  // The file starts like a big-endian TIFF, but "IIII" at offset 8 decides.
  auto bytes = phase_one_at(8, phase_one_image, {'M', 'M', 0, 42});
  test_context t(bytes);
  ASSERT_EQ(identify_file(*t, identify_scope::full), 0) << t.err_text();
  auto& fs = t->fs;
  EXPECT_STREQ(text(fs.camera_make), "Phase One");
  EXPECT_STREQ(text(fs.camera_model), "990x780");
  EXPECT_EQ(fs.data_start, 8 + 0x40);
  EXPECT_EQ(t->in_file.tell(), 8 + 0x40); // left at the raw data
  EXPECT_EQ(fs.cfa_pattern, 0xB4B4B4B4u); // default pattern, second green renumbered
  EXPECT_EQ(fs.sensor_width, 1000);
  EXPECT_EQ(fs.raw_loader, phase_one_load_raw);
}

TEST(Identify, TiffOrderNeverReachesTheSizeTable) {
  // 62464 bytes is a Kodak DC20 when the file has no header at all.
  std::vector<uint8_t> headerless(62464, 0);
  test_context plain(headerless);
  identify_file(*plain, identify_scope::full);
  EXPECT_STREQ(text(plain->fs.camera_make), "Kodak");
  EXPECT_STREQ(text(plain->fs.camera_model), "DC20");

  for (const char* order : {"II", "MM"}) {
    auto bytes = headerless;
    bytes[0] = bytes[1] = static_cast<uint8_t>(order[0]);
    test_context t(bytes);
    EXPECT_EQ(identify_file(*t, identify_scope::full), 1);
    EXPECT_STREQ(text(t->fs.camera_make), "");
    EXPECT_EQ(t.err_text(), "test.raw: unsupported file format.\n");
  }
}

TEST(Identify, HeaderlessSizes) {
  struct {
    size_t size;
    const char *make, *model;
  } cases[] = {
      {3217760, "CASIO", "QV-3*00EX"},
      {12582980, "Sinar", ""},
      {1581060, "NIKON", "E900"},
      {1138688, "Minolta", "RD175"}, // stays "Minolta"
  };
  for (auto& c : cases) {
    test_context t(std::vector<uint8_t>(c.size, 0x20));
    identify_file(*t, identify_scope::full);
    EXPECT_STREQ(text(t->fs.camera_make), c.make) << c.size;
    EXPECT_STREQ(text(t->fs.camera_model), c.model) << c.size;
  }
  test_context none(std::vector<uint8_t>(3217761, 0x20));
  EXPECT_EQ(identify_file(*none, identify_scope::full), 1);
  EXPECT_EQ(none.err_text(), "test.raw: unsupported file format.\n");
}

TEST(Identify, NameNormalisation) {
  struct {
    const char *make, *model, *want_make, *want_model;
  } cases[] = {
      {"NIKON CORPORATION", "NIKON D70", "NIKON", "D70"},
      {"OLYMPUS OPTICAL CO.,LTD", "C5050Z", "OLYMPUS", "C5050Z"},
      {"Canon   ", "Canon EOS 10D   ", "Canon", "EOS 10D"}, // blanks go before the prefix test
      {"Leica", "LeicaM8", "Leica", "LeicaM8"},             // no blank after the maker
      {"EASTMAN KODAK COMPANY", "KODAK DCS Pro 14N camera", "KODAK", "DCS Pro 14"},
      // Only the upper-case maker is cut to 16 characters.
      {"Eastman Kodak Company", "Kodak XY 1234567890123456", "Kodak", "XY 1234567890123456"},
      {"SEIKO EPSON CORP.", "R-D1", "EPSON", "R-D1"},
      // Each name replaces the make as it is found, so a make holding both
      // Minolta and Konica has become "Minolta" before "Konica" is tried.
      {"Konica Minolta Camera, Inc.", "DiMAGE A2", "Minolta", "DiMAGE A2"},
      {"Acme", "Acme", "Acme", "Acme"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.make);
    test_context t(crw_named(c.make, c.model));
    identify_file(*t, identify_scope::full);
    EXPECT_STREQ(text(t->fs.camera_make), c.want_make);
    EXPECT_STREQ(text(t->fs.camera_model), c.want_model);
  }
}

TEST(Identify, CameraJpegAndPlainJpeg) {
  // A JPEG whose APP0 segment carries a (big-endian) CIFF heap with a maker.
  ciff_heap heap(false);
  heap.add(0x080A, make_model("Canon", "Canon PowerShot 600"));
  byte_writer seg(false);
  seg.text("MM").u32(14).text("HEAPCCDR").bytes(heap.build());
  byte_writer w(false);
  w.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).u16(static_cast<uint32_t>(seg.size() + 2));
  w.bytes(seg.data()).u8(0xFF).u8(0xDA).fill(100);
  test_context t(w.data());
  EXPECT_EQ(identify_file(*t, identify_scope::full), 1);
  EXPECT_EQ(t.err_text(), "test.raw: Cannot decode Canon PowerShot 600 JPEG images.\n");

  std::vector<uint8_t> plain = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xD9};
  test_context p(plain);
  EXPECT_EQ(identify_file(*p, identify_scope::full), 1);
  EXPECT_EQ(p.err_text(), "test.raw: unsupported file format.\n");
}

TEST(Identify, GeometryChecksAndOptions) {
  // A negative raw width clears both raw sizes; without a visible height the
  // file cannot be decoded.
  test_context bad(phase_one_at(0, {{0x108, 0xFFFFFFFF}, {0x109, 800}}));
  EXPECT_EQ(identify_file(*bad, identify_scope::full), 1);
  EXPECT_EQ(bad.err_text(), "test.raw: Cannot decode Phase One 0x0 images.\n");
  EXPECT_EQ(bad->fs.sensor_height, 0);

  // The visible size defaults to the raw size and the raw size to the visible.
  test_context sizes(phase_one_at(0, {{0x108, 640}, {0x109, 480}}));
  ASSERT_EQ(identify_file(*sizes, identify_scope::full), 0);
  EXPECT_EQ(sizes->fs.image_width, 640);
  EXPECT_EQ(sizes->fs.image_height, 480);
  test_context visible(phase_one_at(0, {{0x10C, 320}, {0x10D, 240}}));
  ASSERT_EQ(identify_file(*visible, identify_scope::full), 0);
  EXPECT_EQ(visible->fs.sensor_width, 320);
  EXPECT_EQ(visible->fs.sensor_height, 240);

  // -r and -l scale the red and blue rows; -m drops a three-color matrix.
  auto with_matrix = phase_one_image;
  with_matrix.push_back({0x106, 0x200});
  auto bytes = phase_one_at(0, with_matrix);
  const float m[9] = {1.5f, -0.25f, -0.25f, -0.5f, 1.75f, -0.25f, 0.f, -0.5f, 1.5f};
  for (int i = 0; i < 9; i++) std::memcpy(&bytes[0x200 + 4 * i], &m[i], 4);
  test_context scaled(bytes);
  scaled->opt.opt_red_scale = 2;
  scaled->opt.opt_blue_scale = 0.5f;
  ASSERT_EQ(identify_file(*scaled, identify_scope::full), 0);
  EXPECT_EQ(scaled->fs.matrix_ready, 1);
  EXPECT_FLOAT_EQ(scaled->fs.color_matrix[0][1], -0.5f);
  EXPECT_FLOAT_EQ(scaled->fs.color_matrix[1][1], 1.75f);
  EXPECT_FLOAT_EQ(scaled->fs.color_matrix[2][2], 0.75f);
  test_context kept(bytes);
  kept->opt.opt_keep_camera_rgb = 1;
  ASSERT_EQ(identify_file(*kept, identify_scope::full), 0);
  EXPECT_EQ(kept->fs.matrix_ready, 0);
}

TEST(Identify, TimestampModeNeedsOnlyATime) {
  // A RIFF file has a date but no maker: good enough for timestamp mode only.
  std::string date = "Mon Jan 03 10:20:30 2005";
  byte_writer w(true);
  w.text("RIFF").u32(static_cast<uint32_t>(4 + 8 + date.size())).text("AVI ");
  w.text("IDIT").u32(static_cast<uint32_t>(date.size())).text(date);
  test_context t(w.data());
  EXPECT_EQ(identify_file(*t, identify_scope::capture_time), 0);
  EXPECT_EQ(t->fs.capture_time, 1104747630);
  EXPECT_EQ(t.err_text(), "");
  test_context again(w.data());
  EXPECT_EQ(identify_file(*again, identify_scope::full), 1);
  EXPECT_EQ(again.err_text(), "test.raw: unsupported file format.\n");

  test_context no_time(phase_one_at(0, phase_one_image));
  EXPECT_EQ(identify_file(*no_time, identify_scope::capture_time), 1);
  EXPECT_EQ(no_time.err_text(), "");
}

TEST(Identify, StateFromThePreviousFileIsReset) {
  test_context t(crw_named("Canon", "Canon PowerShot G2"));
  t->fs.capture_time = 99;
  t->fs.camera_mul[0] = 5;
  t->fs.cfa_pattern = 0;
  t->fs.matrix_ready = 1;
  t->fs.byte_order = 0x1234;
  identify_file(*t, identify_scope::full);
  EXPECT_EQ(t->fs.capture_time, 0);
  EXPECT_EQ(t->fs.camera_mul[0], 0);
  EXPECT_STREQ(text(t->fs.camera_model), "PowerShot G2");
}

TEST(Identify, SecondGreenRenumbering) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x94949494, 0xB4B4B4B4}, {0x16161616, 0x1E1E1E1E}, {0x49494949, 0x4B4B4B4B},
      {0x61616161, 0xE1E1E1E1}, {0x1E1E1E1E, 0x1E1E1E1E}, {0xB4B4B4B4, 0xB4B4B4B4},
      {0x1E4E1E4E, 0x1E4E1E4E},
  };
  for (auto [in, out] : cases) EXPECT_EQ(renumber_second_green(in), out) << std::hex << in;
}

TEST(Identify, SignatureContainers) {
  // Nucore "BR": offsets and sizes from the little-endian header at 10.
  byte_writer br(true);
  br.text("BR").fill(8).u32(0x200).u32(0).u32(2597).u32(1900).fill(64);
  test_context nucore(br.data());
  identify_file(*nucore, identify_scope::full);
  EXPECT_STREQ(text(nucore->fs.camera_make), "Nucore");
  EXPECT_EQ(nucore->fs.sensor_width, 2597); // only the "B" models of 2597 are widened
  EXPECT_EQ(nucore->fs.data_start, 0x200);

  // Nucore "BM": a bitmap-like header whose resolution fields mark the camera.
  auto bmq = [](uint32_t fourth) {
    byte_writer w(true);
    w.text("BM").fill(8).u32(0x1000 + 0x80).u32(0).u32(2597).u32(1900);
    w.fill(26 - w.size()).u8(1).u8(0).u8(16).u8(0).u8(0).fill(38 - 31);
    w.u32(2834).u32(2834).u32(0).u32(fourth).fill(64);
    return w.data();
  };
  test_context bm(bmq(4096));
  identify_file(*bm, identify_scope::full);
  EXPECT_STREQ(text(bm->fs.camera_make), "Nucore");
  EXPECT_STREQ(text(bm->fs.camera_model), "BMQ");
  EXPECT_EQ(bm->fs.sensor_width, 2598);
  EXPECT_EQ(bm->fs.data_start, 4096 + 0x1080 - 4096);
  test_context not_bm(bmq(4095));
  EXPECT_EQ(identify_file(*not_bm, identify_scope::full), 1);
  EXPECT_EQ(not_bm.err_text(), "test.raw: unsupported file format.\n");

  // Contax: multipliers stored for colors 0, 1, 3, 2.
  byte_writer contax(false);
  contax.fill(25).text("ARECOYK").fill(60 - 32);
  contax.u32(100).u32(200).u32(300).u32(400).fill(16);
  test_context n(contax.data());
  identify_file(*n, identify_scope::full);
  EXPECT_STREQ(text(n->fs.camera_make), "Contax");
  EXPECT_STREQ(text(n->fs.camera_model), "N Digital");
  const float contax_mul[4] = {100, 200, 400, 300};
  for (int c = 0; c < 4; c++) EXPECT_EQ(n->fs.camera_mul[c], contax_mul[c]) << c;

  test_context pxn(std::vector<uint8_t>{'P', 'X', 'N', 0, 1, 2, 3, 4});
  identify_file(*pxn, identify_scope::full);
  EXPECT_STREQ(text(pxn->fs.camera_make), "Logitech");
  EXPECT_STREQ(text(pxn->fs.camera_model), "Fotoman Pixtura");
  test_context pxn1(std::vector<uint8_t>{'P', 'X', 'N', 1, 1, 2, 3, 4});
  EXPECT_EQ(identify_file(*pxn1, identify_scope::full), 1);

  std::string rollei = "DSC-Image\nHDR=64\nX  =8\nY  =4\nEOHD\n";
  rollei.resize(200, ' ');
  test_context r(std::vector<uint8_t>(rollei.begin(), rollei.end()));
  identify_file(*r, identify_scope::full);
  EXPECT_STREQ(text(r->fs.camera_make), "Rollei");
  EXPECT_EQ(r->fs.sensor_width, 8);
}

TEST(Identify, FujiPrimaryAndSecondaryDirectories) {
  // The RAF header points at the directory (92), the embedded JPEG (84), the
  // raw data (100) and a second directory for the secondary sites (120).
  auto raf = [](uint32_t second) {
    byte_writer w(false);
    w.text("FUJIFILM").fill(84 - 8).u32(0x200).u32(0).u32(0x100).u32(0).u32(0x4000);
    w.fill(120 - w.size()).u32(second).fill(0x100 - 124);
    w.u32(1).u16(0x100).u16(4).u16(1000).u16(2000).fill(0x180 - 0x10C);
    w.u32(1).u16(0x100).u16(4).u16(500).u16(600).fill(0x100);
    return w.data();
  };
  struct {
    uint32_t second;
    int opt_secondary, fuji_secondary, height;
  } cases[] = {{0x180, 0, 1, 1000}, {0x180, 1, 1, 500}, {0, 1, 0, 1000}};
  for (auto& c : cases) {
    test_context t(raf(c.second));
    t->opt.opt_secondary = c.opt_secondary;
    identify_file(*t, identify_scope::full);
    EXPECT_EQ(t->fs.fuji_secondary, c.fuji_secondary);
    EXPECT_EQ(t->fs.sensor_height, c.height);
    EXPECT_EQ(t->fs.data_start, 0x4000);
  }
}
