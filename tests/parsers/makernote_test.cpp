// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/readers.h"
#include "parsers/parsers.h"
#include "parsers/tiff_fixture.h"
#include "parsers/tiff_internal.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::build_tiff;
using test::test_context;
using test::tiff_ifd;
using test::tiff_maker_note;

// Checks how maker notes are read by building whole TIFF files, with a make in IFD0 and the note
// in the EXIF directory, and walking them through parse_tiff_header. A note is thus reached with
// the make, byte order and offsets a real walk would have at that point. The helpers chain up:
// file_with_note lays out the file, walk parses it and walk_note does both for a plain list of
// entries. The tests cover the note forms, then single tags, then the Nikon white-balance record,
// whose encrypted variant is enciphered here with tables loaded from the data directory.
std::vector<uint8_t> str_bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A file whose EXIF directory holds the note; the TIFF sits at place_at.
std::vector<uint8_t> file_with_note(const std::string& make, const tiff_maker_note& note,
                                    bool little = true, size_t place_at = 0) {
  tiff_ifd exif;
  exif.maker_note(&note);
  tiff_ifd ifd0;
  // The make is listed ahead of the EXIF pointer because several note tags act only for certain
  // makes, so it has to be known when the note is read.
  ifd0.ascii(271, make).ifds(34665, {&exif});
  std::vector<uint8_t> file(place_at, 0);
  // build_tiff gets the same position as the number of zero bytes in front, so the offsets it
  // writes match where the block ends up.
  std::vector<uint8_t> tiff = build_tiff(ifd0, little, place_at);
  file.insert(file.end(), tiff.begin(), tiff.end());
  return file;
}

// The context owns the file_state. Tests that bind a reference to fs keep this pointer in a named
// variable, since a temporary would be destroyed at the end of the statement. base is where the
// TIFF header starts.
std::unique_ptr<test_context> walk(std::vector<uint8_t> file, int base = 0) {
  auto tc = std::make_unique<test_context>(std::move(file));
  parse_tiff_header(**tc, base);
  return tc;
}

// One flag sets the byte order of both file and note. Tests that need the two to differ build the
// tiff_maker_note themselves.
std::unique_ptr<test_context> walk_note(const std::string& make, tiff_ifd& entries,
                                        std::vector<uint8_t> prefix = {}, bool little = true) {
  tiff_maker_note note;
  note.prefix = std::move(prefix);
  note.little_endian = little;
  note.ifd = &entries;
  return walk(file_with_note(make, note, little));
}

// Ten bytes, after which the note's own TIFF header begins; use it together with own_header.
std::vector<uint8_t> nikon_prefix() {
  return {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
}

TEST(MakerNoteForms, KodakNotesAreNotRead) {
  tiff_ifd entries;
  // In a note that is read, this entry would set the first multiplier to 512 / 256 = 2. A result
  // of 0 therefore shows that the note was passed over.
  entries.u16(4119, {512});
  for (const char* form : {"KDK INFO", "KC", "MLY"}) {
    std::string p = form;
    auto tc = walk_note("Kodak", entries, str_bytes(p), false);
    EXPECT_EQ((*tc)->fs.camera_mul[0], 0) << form;
    EXPECT_EQ((*tc)->fs.byte_order, 0x4D4D);
  }
}

TEST(MakerNoteForms, NikonNoteHasItsOwnHeaderAndByteOrder) {
  tiff_ifd entries;
  // Tag 2 carries the ISO in its second value. Tag 12 stores four rationals, the second of which
  // goes to index 2. At 32 bytes they cannot fit in the entry, so they also test the offset base.
  entries.u16(2, {0, 400}).rational(12, {{2, 1}, {3, 2}, {1, 1}, {1, 1}});
  tiff_maker_note note;
  note.prefix = nikon_prefix();
  note.own_header = true;
  note.little_endian = false; // inside a little-endian file
  note.ifd = &entries;
  std::vector<uint8_t> file = file_with_note("NIKON CORPORATION", note);
  auto tc = walk(file);
  const file_state& fs = (*tc)->fs;
  EXPECT_FLOAT_EQ(fs.iso_value, 400);
  EXPECT_FLOAT_EQ(fs.camera_mul[0], 2); // out of line, counted from the note's header
  EXPECT_FLOAT_EQ(fs.camera_mul[2], 1.5);
  // The big-endian order of the note must not leak into the rest of the walk.
  EXPECT_EQ(fs.byte_order, 0x4949);

  // A header without 42 is ignored.
  auto at = std::search(file.begin(), file.end(), note.prefix.begin(), note.prefix.end());
  // After the ten prefix bytes come the order mark at 10 and 11 and the number 42 at 12 and 13.
  // Being big-endian, it has its low byte at 13, and that is the byte changed next.
  ASSERT_NE(at, file.end());
  *(at + 13) = 43;
  auto bad = walk(file);
  EXPECT_FLOAT_EQ((*bad)->fs.iso_value, 0);
  EXPECT_EQ((*bad)->fs.byte_order, 0x4949);
}

TEST(MakerNoteForms, WhereEntriesBeginAndWhichByteOrderHolds) {
  struct {
    // The strings are built with an explicit length because they contain NULs, which would
    // otherwise cut them short and shift the first entry.
    std::vector<uint8_t> prefix;
    bool file_little;
    // In three rows a little-endian note sits in a big-endian file, so the reader has to switch
    // for the note and switch back afterwards.
    bool note_little;
  } cases[] = {
      {str_bytes(std::string("OLYMP\0\1\0", 8)), false, false}, // caller's order
      {str_bytes(std::string("LEICA\0\0\0", 8)), true, true},
      {str_bytes(std::string("FUJIFILM\x0c\0\0\0", 12)), false, true}, // always little-endian
      {str_bytes(std::string("SONY DSC \0\0\0", 12)), false, true},
      {str_bytes(std::string("Panasonic\0\0\0", 12)), false, true},
      {str_bytes(std::string("AOC\0MM", 6)), false, false},
      {str_bytes(std::string("QVC\0\0\0", 6)), true, true},
      {{}, false, false}, // no prefix: entries at the start
  };
  for (const auto& c : cases) {
    tiff_ifd entries;
    // Both values are in units of 1/256: 512 gives 2 and 384 gives 1.5. Read in the wrong order
    // they would come out quite different.
    entries.u16(4119, {512}).u16(4120, {384});
    tiff_maker_note note;
    note.prefix = c.prefix;
    note.little_endian = c.note_little;
    note.ifd = &entries;
    // The neutral make leaves the prefix as the only clue to the form of the note.
    auto tc = walk(file_with_note("Maker", note, c.file_little));
    std::string form(c.prefix.begin(), c.prefix.begin() + std::min<size_t>(c.prefix.size(), 5));
    EXPECT_FLOAT_EQ((*tc)->fs.camera_mul[0], 2) << form;
    EXPECT_FLOAT_EQ((*tc)->fs.camera_mul[2], 1.5) << form;
    EXPECT_EQ((*tc)->fs.byte_order, c.file_little ? 0x4949 : 0x4D4D) << form;
  }
}

TEST(MakerNoteForms, OffsetsCountFromTheStartOfTheFile) {
  // A TIFF that begins 12 bytes into the file, as in a camera JPEG.
  tiff_ifd entries;
  // 582 values take 1164 bytes, so they lie outside the entry and are found by offset. An offset
  // wrong by the 12 leading bytes would land six values away, on zeros.
  std::vector<uint32_t> wb(582, 0);
  wb[25] = 10, wb[26] = 20, wb[27] = 30, wb[28] = 40; // after the 50-byte skip
  entries.u16(16385, wb);
  tiff_maker_note note;
  note.ifd = &entries;
  auto tc = walk(file_with_note("Canon", note, true, 12), 12);
  const file_state& fs = (*tc)->fs;
  EXPECT_EQ(fs.camera_mul[0], 10);
  EXPECT_EQ(fs.camera_mul[1], 20);
  EXPECT_EQ(fs.camera_mul[3], 30);
  EXPECT_EQ(fs.camera_mul[2], 40);
}

TEST(MakerNoteTags, WhiteBalanceRecordSkips) {
  struct {
    // The count is in 16-bit values but the skip is in bytes, hence the division by two below: a
    // skip of 68 means index 34. A count that is not recognized, such as 700, has no skip.
    size_t count, skip;
  } cases[] = {{582, 50}, {653, 68}, {796, 126}, {700, 0}};
  for (const auto& c : cases) {
    std::vector<uint32_t> values(c.count, 0);
    for (int i = 0; i < 4; i++) values[c.skip / 2 + i] = 100 + i;
    tiff_ifd entries;
    entries.u16(16385, values);
    auto fs_owner = walk_note("Canon", entries);
    const file_state& fs = (*fs_owner)->fs;
    // The record's four values go to indices 0, 1, 3, 2 in that order.
    EXPECT_EQ(fs.camera_mul[0], 100) << c.count;
    EXPECT_EQ(fs.camera_mul[1], 101) << c.count;
    EXPECT_EQ(fs.camera_mul[3], 102) << c.count;
    EXPECT_EQ(fs.camera_mul[2], 103) << c.count;
  }
}

TEST(MakerNoteTags, MakeConditionsAndSimpleValues) {
  // The same entries are read under two makes, so a difference in the results comes from the make
  // alone. Tag 513 writes all four multipliers and is listed before 27 and 28; placed after them
  // it would overwrite theirs.
  tiff_ifd entries;
  entries
      .u16(513, {1, 2, 3, 4}) // multipliers in the order 0, 1, 3, 2
      .u16(2, {0, 800})
      .u32(8, {1234})
      .u16(27, {512})
      .u16(28, {768})
      .u16(224, {0, 3000, 2000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  auto pentax_owner = walk_note("PENTAX Corporation", entries);
  const file_state& pentax = (*pentax_owner)->fs;
  EXPECT_FLOAT_EQ(pentax.iso_value, 0); // not a Nikon
  EXPECT_EQ(pentax.shot_number, 1234);
  // Tag 513 leaves 1, 2, 4, 3. Tag 28 then replaces index 0 with 768 / 256 = 3 and tag 27 replaces
  // index 2 with 512 / 256 = 2; the other two stay.
  EXPECT_FLOAT_EQ(pentax.camera_mul[0], 3);
  EXPECT_FLOAT_EQ(pentax.camera_mul[1], 2);
  EXPECT_FLOAT_EQ(pentax.camera_mul[2], 2);
  EXPECT_FLOAT_EQ(pentax.camera_mul[3], 3);
  // Width and height are the second and third values of tag 224; the zero in front of them is
  // skipped.
  EXPECT_EQ(pentax.sensor_width, 3000);
  EXPECT_EQ(pentax.sensor_height, 2000);

  auto nikon_owner = walk_note("NIKON", entries);
  const file_state& nikon = (*nikon_owner)->fs;
  EXPECT_FLOAT_EQ(nikon.iso_value, 800);
  EXPECT_FLOAT_EQ(nikon.camera_mul[0], 1); // 27 and 28 are Pentax's
  EXPECT_FLOAT_EQ(nikon.camera_mul[2], 4);

  tiff_ifd short_shot;
  short_shot.u16(8, {99});
  EXPECT_EQ((*walk_note("X", short_shot))->fs.shot_number, 0); // needs a LONG
}

TEST(MakerNoteTags, BlackLevels) {
  tiff_ifd a;
  // The level is the mean of four values, cut to an integer: 43 / 4 = 10.75 gives 10.
  a.u16(512, {10, 11, 11, 11});
  EXPECT_EQ((*walk_note("X", a))->fs.black_level, 10);
  tiff_ifd b;
  b.u32(1025, {uint32_t(-5), uint32_t(-5), uint32_t(-5), uint32_t(-6)});
  EXPECT_EQ((*walk_note("X", b))->fs.black_level, -5); // -21 / 4 toward zero
  tiff_ifd c;
  // Three values are not a full set, so the level keeps its default.
  c.u16(512, {10, 11, 11});
  EXPECT_EQ((*walk_note("X", c))->fs.black_level, 0);
}

TEST(MakerNoteTags, ColorMatrix) {
  // The matrix is stored in both rounds, but it counts as ready only when its first element
  // reaches 1: 200 / 256 falls short and 300 / 256 does not.
  for (uint32_t first : {200u, 300u}) {
    tiff_ifd entries;
    // The mask keeps the low 16 bits, 0xFF00, which read back as a signed value of -256 and give
    // -1 after the division by 256.
    entries.u16(4113, {first, uint32_t(-256) & 0xFFFF, 0, 0, 512, 0, 0, 0, 128});
    auto fs_owner = walk_note("Olympus", entries);
    const file_state& fs = (*fs_owner)->fs;
    EXPECT_FLOAT_EQ(fs.color_matrix[0][0], first / 256.0f);
    EXPECT_FLOAT_EQ(fs.color_matrix[0][1], -1);
    EXPECT_FLOAT_EQ(fs.color_matrix[1][1], 2);
    EXPECT_FLOAT_EQ(fs.color_matrix[2][2], 0.5);
    EXPECT_EQ(fs.matrix_ready, first < 256 ? 0 : 1);
  }
}

TEST(MakerNoteTags, BigEndianRedBluePairs) {
  // Tag 8209 reads its pair big-endian (and keeps that order to the end of
  // the note); the caller's order comes back afterwards.
  tiff_ifd a;
  // The little-endian file stores these as 02 00 03 00. Read big-endian they are 512 and 768,
  // which divided by 256 give 2 and 3.
  a.u16(8209, {0x0002, 0x0003});
  auto ta = walk_note("X", a);
  EXPECT_FLOAT_EQ((*ta)->fs.camera_mul[0], 2);
  EXPECT_FLOAT_EQ((*ta)->fs.camera_mul[2], 3);
  EXPECT_EQ((*ta)->fs.byte_order, 0x4949);

  struct {
    uint16_t tag;
    // The skip is the byte position of the red and blue pair. The rest of the block is zero, so
    // reading anywhere else would not give 4 and 1.5.
    size_t count, skip;
  } blocks[] = {{20, 2560, 1248}, {3840, 614, 188}};
  for (const auto& b : blocks) {
    std::vector<uint8_t> data(b.count, 0);
    data[b.skip] = 0x04, data[b.skip + 1] = 0x00;     // 1024
    data[b.skip + 2] = 0x01, data[b.skip + 3] = 0x80; // 384
    tiff_ifd e;
    e.bytes(b.tag, data);
    auto fs_owner = walk_note("X", e);
    const file_state& fs = (*fs_owner)->fs;
    EXPECT_FLOAT_EQ(fs.camera_mul[0], 4) << b.tag;
    EXPECT_FLOAT_EQ(fs.camera_mul[2], 1.5) << b.tag;
  }
}

TEST(MakerNoteTags, ScaledRedBlue) {
  std::vector<uint8_t> data(256, 0);
  // Only the low bytes are set. The results are about 0.836 for red, from 100 * 508 * 1.078 /
  // 65536, and 1.367 for blue, from 200 * 382 * 1.173 / 65536.
  data[48] = 100, data[50] = 200; // little-endian 100 and 200
  tiff_ifd e;
  e.bytes(3712, data);
  auto fs_owner = walk_note("X", e);
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_FLOAT_EQ(fs.camera_mul[0], static_cast<float>((100 * 508) * (1.078 / 65536)));
  EXPECT_FLOAT_EQ(fs.camera_mul[2], static_cast<float>((200 * 382) * (1.173 / 65536)));
}

TEST(MakerNoteTags, CurveOffsetsPointIntoTheValue) {
  for (uint16_t tag : {140, 150}) {
    std::vector<uint8_t> data(2200, 0);
    // The curve begins 2112 bytes into the value for tag 140 and 2 bytes in for tag 150.
    size_t at = tag == 140 ? 2112 : 2;
    data[at] = 0xAB, data[at + 1] = 0xCD;
    tiff_ifd e;
    e.bytes(tag, data);
    auto tc = walk_note("X", e);
    (*tc)->in_file.seek((*tc)->fs.curve_offset, SEEK_SET);
    // Reading the marker back through the stored offset avoids having to know where build_tiff
    // placed the value. AB CD is 0xCDAB in the little-endian order restored after the note.
    EXPECT_EQ(read_u16(**tc), 0xCDAB) << tag;
  }
}

// After 22 leading bytes, a record is a tag, 14 bytes, a size and its data. The size counts its
// own four bytes, so 8 means four bytes of data and 6 leaves room for the 16-bit orientation.
std::vector<uint8_t> capture_records(uint32_t middle_size) {
  test::byte_writer w(true);
  w.fill(22);
  w.u32(0x11111111).fill(14).u32(middle_size).fill(4);
  w.u32(0x76A43207).fill(14).u32(6).u16(3);
  w.fill(100 - w.size());
  return w.data();
}

TEST(MakerNoteTags, CaptureRecordsGiveTheOrientation) {
  tiff_ifd e;
  e.bytes(3585, capture_records(8));
  // The records are little-endian even in this big-endian file, and the file's order has to be
  // back in place afterwards.
  auto tc = walk_note("X", e, {}, false);
  EXPECT_EQ((*tc)->fs.orientation, 3);
  EXPECT_EQ((*tc)->fs.byte_order, 0x4D4D);

  // A size that would wrap the 32-bit position still ends the list.
  tiff_ifd loop;
  // 0xFFFFFFEE is -18 in 32 bits. Taking off the size's own 4 bytes and adding the 22-byte record
  // head gives a step of 0, so wrapped arithmetic would read the same record forever.
  loop.bytes(3585, capture_records(0xFFFFFFEE));
  EXPECT_EQ((*walk_note("X", loop))->fs.orientation, 0);
}

// The encrypted Nikon white-balance record.
struct nikon_tables {
  std::vector<int> serial, count;
};

// Splits the file into its two sections; numbers ahead of a heading are dropped. If the file
// cannot be opened both tables stay empty, so callers must check for 256 entries before indexing.
nikon_tables load_nikon_tables() {
  std::ifstream in(std::string(ORTIX_SOURCE_DIR) + "/data/nikon_wb_tables.txt");
  nikon_tables t;
  std::vector<int>* into = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "[serial]") {
      into = &t.serial;
    } else if (line == "[count]") {
      into = &t.count;
    } else if (into) {
      std::istringstream s(line);
      for (int v; s >> v;) into->push_back(v);
    }
  }
  return t;
}

// Applies the record's keystream (the same operation enciphers and deciphers).
void scramble(std::vector<uint8_t>& block, uint32_t serial, const uint8_t shutter[4],
              const nikon_tables& t) {
  // Only the low byte of the serial selects an entry: 1256 is 0x4E8, which gives index 232.
  unsigned ci = t.serial[serial & 0xFF];
  // The four shutter bytes are folded into one index by XOR: 00, 01, 2C and 77 give 0x5A.
  unsigned b = t.count[shutter[0] ^ shutter[1] ^ shutter[2] ^ shutter[3]];
  unsigned a = (ci * 96) & 0xFF;
  for (uint8_t& byte : block) {
    // b is a running sum and a grows by ci with each byte, both modulo 256. A byte's key depends
    // on its distance from the start of the block, so enciphering must begin at the block's first
    // byte.
    b = (b + a) & 0xFF;
    byte ^= static_cast<uint8_t>(b);
    a = (a + ci) & 0xFF;
  }
}

// The record is enciphered here with the tables as data/ holds them and
// deciphered by the note reader with the tables generated from that file.
TEST(NikonRecord, DescramblesWithSerialAndShutterCount) {
  nikon_tables t = load_nikon_tables();
  // Checked before scramble runs, since it indexes the tables without a bounds check.
  ASSERT_EQ(t.serial.size(), 256u);
  ASSERT_EQ(t.count.size(), 256u);
  const uint8_t shutter[4] = {0x00, 0x01, 0x2C, 0x77};
  struct {
    const char* version;
    // skip counts the plain bytes between the version text and the block; at is the position of
    // the multipliers inside the block.
    size_t skip, at;
    bool little;
  } cases[] = {{"0204", 280, 6, false}, {"0205", 0, 14, false}, {"0210", 280, 6, true}};
  for (const auto& c : cases) {
    // The constant filler makes a wrong position visible: it would decipher to 0x5A5A instead of
    // one of the four values.
    std::vector<uint8_t> block(324, 0x5A);
    test::byte_writer muls(c.little);
    muls.u16(0x1111).u16(0x2222).u16(0x3333).u16(0x4444);
    std::copy(muls.data().begin(), muls.data().end(), block.begin() + c.at);
    // The letters contribute 5 and 6, the last digits of their character codes 65 and 66.
    scramble(block, 1256, shutter, t); // the serial text 12AB reads as 1256
    std::vector<uint8_t> record = str_bytes(c.version);
    record.resize(4 + c.skip, 0);
    record.insert(record.end(), block.begin(), block.end());
    tiff_ifd entries;
    // Serial and record come before the shutter count, so everything the deciphering needs is
    // present once tag 167 is reached.
    entries.ascii(29, "12AB").bytes(151, record).bytes(167, {shutter, shutter + 4});
    tiff_maker_note note;
    note.prefix = nikon_prefix();
    note.own_header = true;
    // The note's own header may differ in order from the little-endian file, and the deciphered
    // multipliers follow the note.
    note.little_endian = c.little;
    note.ifd = &entries;
    auto fs_owner = walk(file_with_note("NIKON CORPORATION", note, true));
    const file_state& fs = (*fs_owner)->fs;
    EXPECT_EQ(fs.camera_mul[0], 0x1111) << c.version;
    EXPECT_EQ(fs.camera_mul[1], 0x2222) << c.version;
    EXPECT_EQ(fs.camera_mul[3], 0x3333) << c.version;
    EXPECT_EQ(fs.camera_mul[2], 0x4444) << c.version;
  }
}

TEST(NikonRecord, PlainRecordVersions) {
  struct {
    const char* version;
    size_t skip;
    // order[i] is the index that receives the i-th stored value: for version 0100 the values 10,
    // 20, 30, 40 go to indices 0, 2, 1, 3.
    int order[4];
  } cases[] = {{"0100", 68, {0, 2, 1, 3}}, {"0102", 6, {0, 1, 3, 2}}, {"0103", 16, {0, 1, 2, 3}}};
  for (const auto& c : cases) {
    test::byte_writer w(false);
    w.text(c.version).fill(c.skip).u16(10).u16(20).u16(30).u16(40);
    tiff_ifd entries;
    entries.bytes(151, w.data());
    auto fs_owner = walk_note("NIKON", entries, {}, false);
    const file_state& fs = (*fs_owner)->fs;
    for (int i = 0; i < 4; i++) EXPECT_EQ(fs.camera_mul[c.order[i]], 10 * (i + 1)) << c.version;
  }
}

TEST(NikonRecord, DescramblingNeedsAnEncryptedRecordFirst) {
  tiff_ifd entries;
  // Both parts of the key are present but there is no record 151, so there is nothing to decipher
  // and the multipliers must stay untouched.
  entries.ascii(29, "12AB").bytes(167, {1, 2, 3, 4});
  EXPECT_EQ((*walk_note("NIKON", entries))->fs.camera_mul[0], 0);
}

} // namespace
} // namespace ortix
