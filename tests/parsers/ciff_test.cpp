// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/readers.h"
#include "parsers/ciff_fixture.h"
#include "parsers/parsers.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

constexpr uint16_t masks[2] = {
#include "ciff_mask_words.inc"
};

uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Shot info: four bytes, then ISO, -, aperture, shutter, -, white-balance index.
std::vector<uint8_t> shot_info(uint32_t iso, uint32_t aperture, uint32_t shutter, uint32_t wb) {
  return u16_values({0, 0, iso, 0, aperture, shutter, 0, wb});
}

// Walks a CRW file built around the heap.
struct crw_walk {
  test_context t;
  explicit crw_walk(const ciff_heap& heap) : t(crw_file(heap)) {
    auto size = static_cast<int>(t->in_file.length());
    parse_ciff_heap(*t, 26, size - 26);
  }
  file_state& fs() { return t->fs; }
};

ciff_heap camera(const std::string& model) {
  ciff_heap names;
  names.add(0x080A, make_model("Canon", model));
  return names;
}

// Data with four 16-bit values at the given offset.
std::vector<uint8_t> values_at(size_t offset, std::vector<uint32_t> v) {
  std::vector<uint8_t> d(offset, 0);
  auto tail = u16_values(v);
  d.insert(d.end(), tail.begin(), tail.end());
  return d;
}

} // namespace

TEST(CiffHeap, NamesShotInfoAndInlineRecords) {
  ciff_heap props;
  props.add(0x102A, shot_info(160, 256, 224, 3))
      .add(0x1031, u16_values({0, 2376, 1728}))
      .add(0x180E, {0x10, 0x20, 0x30, 0x40})
      .add(0x1810, values_at(12, {90, 0}))
      .add_inline(0x5817, 1234)
      .add_inline(0x5813, float_bits(1.5f))
      .add_inline(0x5814, float_bits(-2.25f));
  ciff_heap root;
  root.add_heap(0x300A, camera("Canon PowerShot G2")).add_heap(0x300B, props);
  crw_walk w(root);
  auto& fs = w.fs();
  EXPECT_STREQ(text(fs.camera_make), "Canon");
  EXPECT_STREQ(text(fs.camera_model), "Canon PowerShot G2");
  EXPECT_FLOAT_EQ(fs.iso_value, 100);
  EXPECT_FLOAT_EQ(fs.f_number, 16);
  EXPECT_FLOAT_EQ(fs.exposure_time, 1 / 128.f);
  EXPECT_EQ(fs.sensor_width, 2376);
  EXPECT_EQ(fs.sensor_height, 1728);
  EXPECT_EQ(fs.capture_time, 0x40302010);
  EXPECT_EQ(fs.orientation, 90);
  EXPECT_EQ(fs.shot_number, 1234);
  EXPECT_FLOAT_EQ(fs.flash_flag, 1.5f);
  EXPECT_FLOAT_EQ(fs.exposure_value, -2.25f);

  // The newer exposure record and the inline timestamp replace earlier values.
  ciff_heap newer;
  newer.add(0x180E, {1, 0, 0, 0});
  byte_writer exposure(true);
  exposure.u32(0).u32(float_bits(7)).u32(float_bits(5));
  newer.add(0x1818, exposure.data()).add_inline(0x580E, 1104537599);
  crw_walk w2(newer);
  EXPECT_FLOAT_EQ(w2.fs().exposure_time, 1 / 128.f);
  EXPECT_NEAR(w2.fs().f_number, std::pow(2.0, 2.5), 1e-5);
  EXPECT_EQ(w2.fs().capture_time, 1104537599);
}

TEST(CiffHeap, WhiteBalanceRecordsByModelAndIndex) {
  struct {
    const char* model;
    uint32_t wb; // sixth shot-info value
    uint16_t type;
    size_t offset; // where the four values must be read
    bool masked;
    float mul0, mul2; // expected from the values 400, 800, 600, 300
  } cases[] = {
      // Older models: slot table, unmasked.
      {"Canon PowerShot G2", 2, 0x0032, 80 + 8 * 3, false, 2.f, 2.f},
      {"Canon PowerShot G2", 9, 0x0032, 80, false, 2.f, 2.f},
      // Index 18 means automatic: multiplier 0 asks for the statistic.
      {"Canon PowerShot G2", 18, 0x0032, 80 + 8 * 1, false, -1.f, 2.f},
      // The four masked models: their own slots, XOR masks.
      {"Canon PowerShot G6", 5, 0x0032, 96 + 8 * 10, true, 2.f, 2.f},
      {"Canon PowerShot Pro1", 17, 0x0032, 96 + 8 * 8, true, 2.f, 2.f},
      {"Canon EOS D30", 3, 0x0032, 72, false, 2.f, 2.f},
      {"Canon PowerShot S40", 3, 0x102C, 100, false, 2.f, 2.f},
      // EOS 10D: the index goes through its own table (8 -> 2).
      {"Canon EOS 10D", 8, 0x10A9, 2 + 8 * 2, false, 0.5f, 0.5f},
      {"Canon EOS 300D DIGITAL", 4, 0x10A9, 2 + 8 * 4, false, 0.5f, 0.5f},
      // The Digital Rebel's index 6 is read as 7.
      {"Canon EOS DIGITAL REBEL", 6, 0x10A9, 2 + 8 * 7, false, 0.5f, 0.5f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.wb));
    std::vector<uint32_t> v = {400, 800, 600, 300};
    if (c.masked)
      for (int i = 0; i < 4; i++) v[i] ^= masks[i & 1];
    // Decoys everywhere else.
    std::vector<uint8_t> data = u16_values(std::vector<uint32_t>(120, 7));
    auto real = u16_values(v);
    std::copy(real.begin(), real.end(), data.begin() + static_cast<long>(c.offset));
    ciff_heap props;
    props.add(0x102A, shot_info(0, 0, 0, c.wb)).add(c.type, data);
    ciff_heap root;
    root.add_heap(0x300A, camera(c.model)).add_heap(0x300B, props);
    crw_walk w(root);
    EXPECT_FLOAT_EQ(w.fs().camera_mul[0], c.mul0);
    EXPECT_FLOAT_EQ(w.fs().camera_mul[2], c.mul2);
  }
}

// The focal length is the heap's focal-length record (its value kept in the
// directory entry: type, then length) over the focal units of the camera
// settings, wherever in the heap the two records lie.
TEST(CiffHeap, FocalLengthFromItsRecordInTheCameraUnits) {
  struct {
    const char* what;
    uint32_t length;
    int units;          // -1: no camera-settings record
    size_t settings;    // bytes of the camera-settings record
    bool settings_last; // the settings in a later subheap than the focal record
    float focal_mm;
  } cases[] = {
      {"32 units per mm", 227, 32, 100, false, 227 / 32.f},
      {"settings read after the record", 224, 32, 100, true, 7.f},
      {"one unit per mm", 24, 1, 100, false, 24.f},
      {"no settings record", 24, -1, 0, false, 24.f},
      {"settings too short for the units", 50, 32, 40, false, 50.f},
      {"zero units count as one", 35, 0, 100, false, 35.f},
      {"no length recorded", 0, 32, 100, false, 0.f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> settings(c.settings / 2, 9);
    if (!settings.empty()) settings[0] = static_cast<uint32_t>(c.settings);
    if (c.settings > 50) settings[25] = static_cast<uint32_t>(c.units);
    ciff_heap focal, other;
    focal.add_inline(0x5029, 2 | c.length << 16);
    ciff_heap& with_settings = c.settings_last ? other : focal;
    if (c.units >= 0) with_settings.add(0x102D, u16_values(settings));
    ciff_heap root;
    root.add_heap(0x300A, camera("Canon PowerShot S40"))
        .add_heap(0x300B, focal)
        .add_heap(0x300B, other);
    crw_walk w(root);
    EXPECT_FLOAT_EQ(w.fs().focal_length_mm, c.focal_mm);
  }
}

TEST(CiffHeap, G1MultipliersAndOlderModelsKeepEarlierOnes) {
  ciff_heap props;
  props.add(0x102C, values_at(120, {10, 20, 30, 40}))
      .add(0x0032, u16_values(std::vector<uint32_t>(60, 5)));
  ciff_heap root;
  root.add_heap(0x300A, camera("Canon PowerShot G1")).add_heap(0x300B, props);
  crw_walk w(root);
  const float want[4] = {30, 40, 10, 20};
  for (int c = 0; c < 4; c++) EXPECT_EQ(w.fs().camera_mul[c], want[c]);
}

namespace {

// The 8 x 8 block: signature, a nonzero word, the sample width, then the
// samples packed most significant bit first into masked 16-bit words.
std::vector<uint8_t> white_block(int bits, std::vector<uint16_t>& samples, size_t& words) {
  bit_writer packed;
  samples.clear();
  for (int i = 0; i < 64; i++) {
    samples.push_back(static_cast<uint16_t>((i * 37 + 11) & ((1 << bits) - 1)));
    packed.put(samples.back(), bits);
  }
  auto raw = packed.finish();
  words = raw.size() / 2;
  byte_writer w(true);
  w.u16(0).u32(0x00080008).u32(1).u16(static_cast<uint32_t>(bits));
  for (size_t i = 0; i < words; i++) w.u16((raw[2 * i] << 8 | raw[2 * i + 1]) ^ masks[i & 1]);
  w.fill(8, 0xAA);
  return w.data();
}

} // namespace

TEST(CiffWhiteBlock, TenAndTwelveBitSamples) {
  for (int bits : {10, 12}) {
    SCOPED_TRACE(bits);
    std::vector<uint16_t> samples;
    size_t words;
    test_context t(white_block(bits, samples, words));
    ciff_white_block(*t);
    EXPECT_EQ(words, bits == 12 ? 48u : 40u);
    EXPECT_EQ(t->in_file.tell(), static_cast<int64_t>(12 + 2 * words)); // nothing more read
    for (int i = 0; i < 64; i++) ASSERT_EQ(t->fs.white_sample_block[i / 8][i % 8], samples[i]) << i;
  }
}

TEST(CiffWhiteBlock, OnlyForItsIndicesAndOnlyWithItsSignature) {
  std::vector<uint16_t> samples;
  size_t words;
  auto block = white_block(12, samples, words);
  for (uint32_t wb : {6u, 15u, 5u}) {
    ciff_heap props;
    props.add(0x102A, shot_info(0, 0, 0, wb)).add(0x1030, block);
    crw_walk w(props);
    EXPECT_EQ(w.fs().white_sample_block[0][1], wb == 5 ? 0 : samples[1]) << wb;
  }
  // A wrong signature, a zero second word, a sample width of 11.
  std::vector<std::vector<std::pair<size_t, uint8_t>>> damage = {
      {{2, 9}}, {{6, 0}, {7, 0}, {8, 0}, {9, 0}}, {{10, 11}}};
  for (auto& d : damage) {
    auto bad = block;
    for (auto [at, value] : d) bad[at] = value;
    test_context t(bad);
    t->fs.white_sample_block[0][0] = 77;
    ciff_white_block(*t);
    EXPECT_EQ(t->fs.white_sample_block[0][0], 77) << d[0].first;
  }
}

TEST(CiffHeap, DecoderTableRecordNamesTheTableSet) {
  for (uint32_t set : {1u, 2u, 7u}) {
    ciff_heap heap;
    heap.add(0x1835, {uint8_t(set), 0, 0, 0});
    test_context t(crw_file(heap));
    parse_ciff_heap(*t, 26, static_cast<int>(t->in_file.length()) - 26);
    EXPECT_EQ(t->fs.crw_table_set, set);
  }
}

TEST(CiffHeap, BadDirectoriesAndSelfReferenceEnd) {
  // Record counts of 0 and 101 end the walk; 100 is walked.
  for (int count : {0, 101, 100}) {
    ciff_heap heap;
    heap.add(0x080A, make_model("Canon", "X"));
    auto bytes = heap.build();
    // Pad the directory to count records of type 0 after the first.
    byte_writer w(true);
    w.bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8)); // record data
    w.u16(static_cast<uint32_t>(count)).u16(0x080A).u32(8).u32(0);
    for (int i = 1; i < count; i++) w.u16(0).u32(0).u32(0);
    w.u32(8);
    test_context t(w.data());
    parse_ciff_heap(*t, 0, static_cast<int>(w.size()));
    EXPECT_STREQ(text(t->fs.camera_make), count == 100 ? "Canon" : "") << count;
  }
  // A heap whose 100 records are all subheaps spanning the heap itself: each
  // level would walk 100 copies of the next, so only the shared record
  // budget ends it.
  byte_writer loop(true);
  auto names = make_model("Canon", "Loop");
  loop.bytes(names);
  const uint32_t size = static_cast<uint32_t>(names.size() + 2 + 100 * 10 + 4);
  loop.u16(100).u16(0x080A).u32(static_cast<uint32_t>(names.size())).u32(0);
  for (int i = 1; i < 100; i++) loop.u16(0x300A).u32(size).u32(0);
  loop.u32(static_cast<uint32_t>(names.size()));
  ASSERT_EQ(loop.size(), size);
  test_context t(loop.data());
  parse_ciff_heap(*t, 0, static_cast<int>(size));
  EXPECT_STREQ(text(t->fs.camera_model), "Loop");
}

TEST(JpegSegments, WalksMarkersAndFindsHeaps) {
  // The heap's mark is compared as a number in the heap's own byte order.
  ciff_heap heap(false);
  heap.add(0x080A, make_model("Canon", "Canon PowerShot 600"));
  auto h = heap.build();
  byte_writer w(false);
  w.u8(0xFF).u8(0xD8);
  // APP0 holding a CIFF header ("MM", its length, "HEAPCCDR") and the heap.
  byte_writer seg(false);
  seg.text("MM").u32(14).text("HEAPCCDR").bytes(h);
  w.u8(0xFF).u8(0xE0).u16(static_cast<uint32_t>(seg.size() + 2)).bytes(seg.data());
  w.u8(0xFF).u8(0xDB).u16(4).u16(0);
  // After the first DQT nothing more is looked at.
  ciff_heap other(false);
  other.add(0x080A, make_model("Canon", "Canon Other"));
  byte_writer seg2(false);
  seg2.text("MM").u32(14).text("HEAPCCDR").bytes(other.build());
  w.u8(0xFF).u8(0xE1).u16(static_cast<uint32_t>(seg2.size() + 2)).bytes(seg2.data());
  test_context t(w.data());
  EXPECT_EQ(parse_jpeg_segments(*t, 0), 1);
  EXPECT_STREQ(text(t->fs.camera_model), "Canon PowerShot 600");

  test_context not_jpeg(std::vector<uint8_t>{0xFF, 0xD9, 0xFF, 0xE0});
  EXPECT_EQ(parse_jpeg_segments(*not_jpeg, 0), 0);
  // Segment lengths of 0 and 1 do not loop.
  for (uint8_t len : {0, 1}) {
    test_context t2(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, len, 0xFF, 0xE0});
    EXPECT_EQ(parse_jpeg_segments(*t2, 0), 1);
  }
}
