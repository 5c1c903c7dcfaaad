// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decoders/decoders.h"
#include "parsers/parsers.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::byte_writer;
using ortix::test::test_context;

namespace {

// Writes small headers for Leaf packets, Phase One, Fuji RAF, RIFF and SMaL into memory, runs the
// matching parser on a fresh test_context and checks the file_state it leaves behind. The Leaf and
// RAF cases set the byte order before the call, because their fixtures are big-endian. The Phase
// One case expects the parser to take the order from the header, while the RIFF and SMaL cases
// start from big-endian and need the parser to switch to little-endian by itself. Tables of cases
// build a new writer and context per row, so no field carries over. Broken input is expected to
// leave fields at their defaults or to end the walk early.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// One Leaf packet: marker, 40-byte name, length, data.
void leaf_packet(byte_writer& w, const std::string& name, const std::string& data) {
  // The zero word after the marker is part of the packet, so the data starts 4 + 4 + 40 + 4 = 52
  // bytes in. The length counts the data alone.
  w.text("PKTS", 4).u32(0).text(name, 40).u32(static_cast<uint32_t>(data.size())).text(data);
}

// Must run before the parser: 0x4D4D is "MM", the order in which byte_writer(false) stores its
// numbers.
void big_endian(test_context& t) {
  t->fs.byte_order = 0x4D4D;
}

} // namespace

// The expected values also show what stays put when a packet does not apply: an impossible angle
// leaves the pattern at 0xFFFFFFFF.
TEST(LeafPackets, PlanesRotationAndNeutrals) {
  struct {
    // Order matters here: the plane count has to be read before the rotation for the full-color
    // case to mean anything.
    std::vector<std::pair<std::string, std::string>> packets;
    uint32_t pattern;
    // The first neutral divided by each of the next three: "512 256\n256 1024" gives 512/256,
    // 512/256 and 512/1024, so 2, 2 and 0.5. The line break separates numbers just as a space
    // does. {0, 1, 0} is what a list without neutrals leaves.
    float mul[3];
  } cases[] = {
      {{{"CaptProf_raw_data_rotation", "270"}}, 0x49494949, {0, 1, 0}},
      {{{"CaptProf_raw_data_rotation", " 90"}}, 0x61616161, {0, 1, 0}},
      {{{"CaptProf_raw_data_rotation", "400"}}, 0xFFFFFFFF, {0, 1, 0}}, // no such turn
      // Full-color data: a later rotation has nothing to rotate.
      {{{"CaptProf_number_of_planes", "3"}, {"CaptProf_raw_data_rotation", "180"}}, 0, {0, 1, 0}},
      {{{"CaptProf_number_of_planes", "1"}}, 0xFFFFFFFF, {0, 1, 0}},
      {{{"NeutObj_neutrals", "512 256\n256 1024"}}, 0xFFFFFFFF, {2, 2, 0.5f}},
      {{{"Other", "7"}, {"NeutObj_neutrals", "100 50 25 200"}}, 0xFFFFFFFF, {2, 4, 0.5f}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.packets.back().first + "=" + c.packets.back().second);
    byte_writer w(false);
    // Eight bytes ahead of the list show that the walk starts at the offset it is given, not at
    // the start of the file.
    w.fill(8);
    for (auto& [name, data] : c.packets) leaf_packet(w, name, data);
    test_context t(w.data());
    big_endian(t);
    parse_leaf_mos(*t, 8);
    EXPECT_STREQ(text(t->fs.camera_make), "Leaf");
    EXPECT_EQ(t->fs.cfa_pattern, c.pattern);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(t->fs.camera_mul[i], c.mul[i]);
  }
}

// The outer packet's name sets nothing, so the pattern can come only from the packet inside its
// data.
TEST(LeafPackets, NestedListsAndMissingMarker) {
  byte_writer inner(false);
  leaf_packet(inner, "CaptProf_raw_data_rotation", "90");
  byte_writer w(false);
  leaf_packet(w, "Container", std::string(inner.data().begin(), inner.data().end()));
  test_context t(w.data());
  big_endian(t);
  parse_leaf_mos(*t, 0);
  EXPECT_EQ(t->fs.cfa_pattern, 0x61616161u);

  test_context none(w.data());
  big_endian(none);
  // The make stays empty because the marker is tested before "Leaf" is stored.
  parse_leaf_mos(*none, 1); // no marker there
  EXPECT_STREQ(text(none->fs.camera_make), "");
}

TEST(LeafPackets, PacketsThatNestIntoTheirSiblingsEnd) {
  // Every packet claims no data, so each one's "nested list" is the rest of
  // the list: without a bound the walk would grow exponentially.
  byte_writer w(false);
  for (int i = 0; i < 400; i++) leaf_packet(w, "Filler", "");
  leaf_packet(w, "CaptProf_raw_data_rotation", "90");
  test_context t(w.data());
  big_endian(t);
  parse_leaf_mos(*t, 0);
  // Only the make is checked, which leaves open how far the walk gets before its bound stops it.
  // The point is that the call returns.
  EXPECT_STREQ(text(t->fs.camera_make), "Leaf");
}

namespace {

// A Phase One header at offset 0: order mark, format mark, directory.
struct phase_one_file {
  byte_writer w{true};
  std::vector<std::array<uint32_t, 2>> entries; // tag, value
  std::vector<uint8_t> payload;                 // placed at offset 0x100
  // Appends to the member writer, so call it once per object; a second call would put another
  // header behind the first.
  std::vector<uint8_t> build() {
    // The third word is the directory's offset, 16, which is just past these four words.
    w.text("IIII").u32(0x52617701).u32(16).u32(0);
    // Two words open the directory, then an entry takes 16 bytes with its value in the last four.
    // The first value therefore sits at 16 + 8 + 12 = 36.
    w.u32(static_cast<uint32_t>(entries.size())).u32(0);
    for (auto& e : entries) w.u32(e[0]).u32(0).u32(0).u32(e[1]);
    // The directory has to end by 0x100. It takes 24 + 16 * n bytes, so at most 14 entries fit;
    // with more, the subtraction would go below zero and the payload would move.
    w.fill(0x100 - w.size());
    w.bytes(payload);
    return w.data();
  }
};

} // namespace

TEST(PhaseOne, DirectoryFillsGeometryMatrixAndDecoder) {
  phase_one_file f;
  byte_writer p(true);
  // Nine floats in row order take 36 bytes, so the matrix fills 0x100 to 0x123 and its middle
  // element is the fifth, 1.75.
  for (float v : {1.5f, -0.25f, -0.25f, -0.5f, 1.75f, -0.25f, 0.f, -0.5f, 1.5f})
    p.u32(float_bits(v));
  // Three more floats at 0x124 take 12 bytes, which puts the model text at 0x130.
  for (float v : {2.f, 1.f, 1.25f}) p.u32(float_bits(v));
  p.text("P 25 camera back", 64);
  f.payload = p.data();
  // A value is either the number itself or the offset of its data: 0x106, 0x107 and 0x301 point
  // into the payload laid out above.
  f.entries = {{0x106, 0x100}, {0x107, 0x124},  {0x108, 5436}, {0x109, 4080},
               {0x10A, 10},    {0x10B, 20},     {0x10C, 5400}, {0x10D, 4050},
               {0x10E, 2},     {0x10F, 0x2000}, {0x112, 77},   {0x301, 0x130}};
  test_context t(f.build());
  parse_phase_one_header(*t, 0);
  auto& fs = t->fs;
  EXPECT_EQ(fs.byte_order, 0x4949);
  EXPECT_STREQ(text(fs.camera_make), "Phase One");
  EXPECT_STREQ(text(fs.camera_model), "P 25"); // cut before " camera"
  EXPECT_EQ(fs.matrix_ready, 1);
  EXPECT_FLOAT_EQ(fs.color_matrix[1][1], 1.75f);
  EXPECT_FLOAT_EQ(fs.color_matrix[2][2], 1.5f);
  // The triple at 0x124 reaches both multiplier arrays: its third value is checked here and its
  // first in camera_mul.
  EXPECT_FLOAT_EQ(fs.pre_mul[2], 1.25f);
  EXPECT_FLOAT_EQ(fs.camera_mul[0], 2.f);
  EXPECT_EQ(fs.sensor_width, 5436);
  EXPECT_EQ(fs.sensor_height, 4080);
  EXPECT_EQ(fs.crop_left, 10);
  EXPECT_EQ(fs.crop_top, 20);
  EXPECT_EQ(fs.image_width, 5400);
  EXPECT_EQ(fs.image_height, 4050);
  EXPECT_EQ(fs.data_start, 0x2000);
  // The value word of the eleventh entry: directory 16 + 8 + 10 * 16 + 12.
  EXPECT_EQ(fs.curve_offset, 16 + 8 + 10 * 16 + 12);
  EXPECT_EQ(fs.raw_loader, phase_one_load_raw);
}

// With no model text in the directory, the sensor height picks the name; a height outside the
// known ones gives the image size as text. Compression 0, 1 and 2 select one decoder, 3 and 9 the
// other.
TEST(PhaseOne, ModelFromSizeDecoderFromCompressionAndBadMark) {
  struct {
    int height, compression;
    const char* model;
    loader_fn loader;
  } cases[] = {
      {2060, 2, "LightPhase", phase_one_load_raw}, {2682, 3, "H 10", phase_one_load_raw_c},
      {4128, 9, "H 20", phase_one_load_raw_c},     {5488, 0, "H 25", phase_one_load_raw},
      {1000, 1, "1500x1000", phase_one_load_raw},
  };
  for (auto& c : cases) {
    phase_one_file f;
    f.entries = {{0x109, uint32_t(c.height)},
                 {0x10C, 1500},
                 {0x10D, 1000},
                 {0x10E, uint32_t(c.compression)}};
    test_context t(f.build());
    parse_phase_one_header(*t, 0);
    EXPECT_STREQ(text(t->fs.camera_model), c.model);
    EXPECT_EQ(t->fs.raw_loader, c.loader) << c.model;
  }
  phase_one_file bad;
  auto bytes = bad.build();
  bytes[6] = 'x'; // "Rax"
  test_context t(bytes);
  parse_phase_one_header(*t, 0);
  // A failed format mark leaves both the make and the decoder unset, so the file is not claimed as
  // Phase One.
  EXPECT_STREQ(text(t->fs.camera_make), "");
  EXPECT_EQ(t->fs.raw_loader, nullptr);
}

TEST(PhaseOne, AbsurdEntryCountEndsAtTheEndOfTheFile) {
  phase_one_file f;
  f.entries = {{0x10C, 640}};
  auto bytes = f.build();
  // Bytes 16 to 19 hold the entry count. The file is only 256 bytes long, so reading has to stop
  // at its end, and the one real entry must still count.
  bytes[16] = bytes[17] = bytes[18] = bytes[19] = 0xFF; // 4294967295 entries
  test_context t(bytes);
  parse_phase_one_header(*t, 0);
  EXPECT_EQ(t->fs.image_width, 640);
  EXPECT_STREQ(text(t->fs.camera_make), "Phase One");
}

// A RAF directory is a 32-bit count followed by entries of tag, length and data. Sizes are stored
// height first.
TEST(FujiRaf, DirectoryAndLayout) {
  byte_writer w(false);
  w.u32(5);
  w.u16(0x100).u16(4).u16(2944).u16(4352);
  // This size comes before the layout entry, so the doubling and halving cannot be done while it
  // is being read: 2048 becomes 4096 and 4096 becomes 2048.
  w.u16(0x121).u16(4).u16(2048).u16(4096);
  w.u16(0x130).u16(1).u8(0x80);
  // Neighbours swap places: the values 10, 20, 30, 40 land at indices 1, 0, 3, 2.
  w.u16(0x2FF0).u16(8).u16(10).u16(20).u16(30).u16(40);
  w.u16(0x999).u16(3).fill(3);
  test_context t(w.data());
  big_endian(t);
  parse_raf_header(*t, 0);
  auto& fs = t->fs;
  EXPECT_EQ(fs.sensor_height, 2944);
  EXPECT_EQ(fs.sensor_width, 4352);
  EXPECT_EQ(fs.fuji_layout, 1);
  EXPECT_EQ(fs.image_height, 4096); // doubled by the layout
  EXPECT_EQ(fs.image_width, 2048);  // halved
  const float mul[4] = {20, 10, 40, 30};
  for (int c = 0; c < 4; c++) EXPECT_EQ(fs.camera_mul[c], mul[c]);

  byte_writer w2(false);
  // A width of 4284 is a special case and comes out 3 larger, as 4287.
  w2.u32(1).u16(0x121).u16(4).u16(2848).u16(4284);
  test_context t2(w2.data());
  big_endian(t2);
  t2->fs.fuji_layout = 0;
  parse_raf_header(*t2, 0);
  EXPECT_EQ(t2->fs.image_width, 4287);

  byte_writer w3(false);
  // One real entry follows the count of 256. Had it been read, the height would be 2 after
  // doubling.
  w3.u32(256).u16(0x121).u16(4).u16(1).u16(1);
  test_context t3(w3.data());
  big_endian(t3);
  t3->fs.fuji_layout = 1;
  parse_raf_header(*t3, 0); // too many entries: no effect at all
  EXPECT_EQ(t3->fs.image_height, 0);
}

namespace {
// No pad byte follows data of odd length, so the next chunk begins right behind it.
void riff_chunk(byte_writer& w, const std::string& id, const std::vector<uint8_t>& data) {
  w.text(id).u32(static_cast<uint32_t>(data.size())).bytes(data);
}
std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}
} // namespace

TEST(Riff, DateInNestedLists) {
  struct {
    std::string date;
    // Seconds since 1970 in UTC: 2005 begins at 1104537600, and two days plus 10:20:30 add 172800
    // + 37230.
    int32_t expected;
  } cases[] = {
      {"MON Jan 03 10:20:30 2005", 1104747630},
      {"Fri Dec 31 23:59:59 2004\n", 1104537599},
      {"Sat Foo 01 00:00:00 2004", 1104537600}, // month 12 carries into 2005
      {"garbage", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.date);
    byte_writer idit(true);
    // The literal ends at its NUL when it turns into a string, so this chunk holds three bytes and
    // IDIT starts at the odd offset 11.
    riff_chunk(idit, "JUNK", bytes_of("abc\0"));
    riff_chunk(idit, "IDIT", bytes_of(c.date));
    byte_writer list(true);
    // A list's data opens with a four-byte type, ahead of the chunks it contains.
    list.text("hdrl").bytes(idit.data());
    byte_writer riff(true);
    riff.text("AVI ");
    riff_chunk(riff, "LIST", list.data());
    byte_writer file(true);
    riff_chunk(file, "RIFF", riff.data());
    test_context t(file.data());
    // Starting from the wrong order proves that the parser sets little-endian itself.
    t->fs.byte_order = 0x4D4D;
    parse_riff_chunks(*t);
    EXPECT_EQ(t->fs.capture_time, c.expected);
    EXPECT_EQ(t->fs.byte_order, 0x4949);
  }
}

TEST(Riff, DeepAndOversizedListsEnd) {
  // Lists nested ten thousand deep, and a list that claims 4 GiB.
  byte_writer w(true);
  // A level takes 12 bytes and claims to end far beyond the 120000-byte file, so the claimed ends
  // cannot stop the descent.
  for (int i = 0; i < 10000; i++) w.text("LIST").u32(0xFFFFFFF0).text("info");
  test_context t(w.data());
  parse_riff_chunks(*t);
  EXPECT_EQ(t->fs.capture_time, 0);
}

// Version 6 has five extra bytes before the size and no data offset; the later versions store the
// offset after the size. Version 7 is named and measured but gets no decoder.
TEST(Smal, VersionsSizeCheckAndDecoder) {
  struct {
    int version;
    bool size_ok;
    const char* model;
    loader_fn loader;
    int data_start;
  } cases[] = {
      {9, true, "v9 1280x960", smal_version9_load_raw, 0x1234},
      {6, true, "v6 1280x960", smal_version6_load_raw, 0},
      {7, true, "v7 1280x960", nullptr, 0x1234},
      {9, false, "", nullptr, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.version);
    byte_writer w(true);
    w.u16(0).u8(c.version);
    if (c.version == 6) w.fill(5);
    // The size field sits at 8 in version 6 and at 3 otherwise. It is patched in later, since the
    // total is known only once everything is written.
    size_t size_at = w.size();
    w.u32(0);
    if (c.version > 6) w.u32(0x1234);
    w.u16(960).u16(1280).fill(20);
    // The stored size must equal the length passed to the parser; one byte too many and the header
    // is rejected with nothing set.
    w.put_u32(size_at, static_cast<uint32_t>(w.size() + (c.size_ok ? 0 : 1)));
    test_context t(w.data());
    t->fs.byte_order = 0x4D4D;
    parse_smal_header(*t, 0, static_cast<int>(w.size()));
    EXPECT_STREQ(text(t->fs.camera_model), c.model);
    EXPECT_EQ(t->fs.raw_loader, c.loader);
    EXPECT_EQ(t->fs.data_start, c.data_start);
    if (c.size_ok) {
      EXPECT_STREQ(text(t->fs.camera_make), "SMaL");
      EXPECT_EQ(t->fs.image_width, 1280);
      EXPECT_EQ(t->fs.sensor_height, 960);
    }
  }
}
