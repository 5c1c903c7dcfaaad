// SPDX-License-Identifier: MIT
// The library's decode-once calls: one decoding kept in the decoder, its rows
// copied into the caller's buffer and written in every format with the
// command line's bytes; the C records' size guard, the incomplete status,
// the version macros, the bad-pixel list and the limits as options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "dng_writer.h"
#include "ortix/ortix.h"
#include "ortix/ortix_c.h"
#include "ortix/version.h"
#include "parsers/ciff_fixture.h"
#include "test_util.h"

namespace {

using ortix::test::read_file;
using ortix::test::run_ortix;
using ortix::test::temp_dir;
using ortix::test::write_file;

namespace fs = std::filesystem;

// A headerless file known by its size alone (644 x 484, 8-bit samples).
std::vector<uint8_t> headerless_shot() {
  // 311696 is 644 * 484, one byte for a cell. A change to the length takes away the one thing the
  // file is recognized by.
  std::vector<uint8_t> bytes(311696);
  // The value rises by one every 3 columns and every 8 rows, starting at 16, so the picture has a
  // gradient both ways. Towards the lower right the sum passes 255 and wraps: column 643 of row
  // 483 gives 16 + 214 + 60 = 290, stored as 34.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(16 + (i % 644) / 3 + (i / 644) / 8);
  return bytes;
}

// A small uncompressed mosaic DNG whose raw strip is cut short by half:
// decoded from the data there is, with the warning.
std::vector<uint8_t> cut_dng() {
  ortix::test::dng_spec s;
  s.width = 64, s.height = 48;
  // The values stay within 1000 to 3999: i = 81 gives 1000 + 2997 = 3997, and i = 82 wraps to 1000
  // + 34 = 1034.
  for (uint32_t i = 0; i < s.width * s.height; i++) s.values.push_back(1000 + (i * 37) % 3000);
  ortix::test::dng_file f = ortix::test::write_dng(s);
  const std::vector<uint8_t>& strip = f.pieces.at(0);
  // The strip is located by its contents, so the cut does not depend on the offset at which
  // write_dng puts it.
  auto at = std::search(f.bytes.begin(), f.bytes.end(), strip.begin(), strip.end());
  EXPECT_NE(at, f.bytes.end());
  // Keeps what precedes the strip and the first half of its bytes; whatever followed the strip
  // goes too.
  f.bytes.resize(size_t(at - f.bytes.begin()) + strip.size() / 2);
  return f.bytes;
}

// Pairs a library setting with the command line's options for the same output. The bits are the
// depth of the kept picture, by which the test picks the rows that apply.
struct format_case {
  ortix::file_format format;
  int bits;
  std::vector<std::string> args; // the command line's options for it
  const char* ext;
};

// PSD stands under both depths with the same option, because it is written with 16 bits even from
// a picture decoded for 8.
const format_case formats[] = {
    {ortix::file_format::ppm, 8, {}, ".ppm"},
    {ortix::file_format::tiff, 8, {"-T"}, ".tiff"},
    {ortix::file_format::psd, 8, {"-3"}, ".psd"},
    {ortix::file_format::ppm, 16, {"-4"}, ".ppm"},
    {ortix::file_format::tiff, 16, {"-T", "-4"}, ".tiff"},
    {ortix::file_format::psd, 16, {"-3"}, ".psd"},
};

// What the command line writes for a copy of bytes named name with args.
std::vector<uint8_t> program_output(const std::vector<uint8_t>& bytes, const std::string& name,
                                    std::vector<std::string> args, const char* ext) {
  // The program gets a directory of its own, so its output cannot be mixed up with the file the
  // library has written under test.
  temp_dir dir;
  write_file(dir / name, bytes);
  // args is taken by value, so adding the file name leaves the caller's table of options as it
  // was.
  args.push_back(name);
  // Status 1 is the failure to rule out here. Status 2, a picture written from incomplete data,
  // has to pass, since the cut DNG is also sent through this function.
  const auto r = run_ortix(args, dir.path().string());
  EXPECT_NE(r.status, 1) << r.err;
  return read_file(dir / (fs::path(name).stem().string() + ext));
}

// Decodes once for each depth and then writes that one picture six times, three formats in two
// rounds. The bytes to match come from a separate run of the program, so a write that altered the
// kept picture would differ from the next expected file.
TEST(DecodeOnce, EveryFormatFromOneDecodingHasTheProgramsBytes) {
  // The DC120's sites are not square: its 8-bit formats are resampled, the
  // PSD is not, so a writing that changed the kept picture shows.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {
      {"shot.raw", headerless_shot()}};
  // Without the samples directory the test still runs, on the headerless file alone.
  if (!ortix::test::samples_dir().empty())
    inputs.emplace_back("dc120.kdc",
                        read_file(ortix::test::samples_dir() / "Kodak_DC120_P003908.kdc"));
  for (const auto& [name, bytes] : inputs)
    for (int bits : {8, 16}) {
      temp_dir dir;
      write_file(dir / name, bytes);
      ortix::decoder d = ortix::decoder::open_file((dir / name).string());
      ortix::picture_options p;
      p.bits = bits;
      // The one decoding of this decoder; the loops below call nothing but write_decoded.
      d.decode_picture(p);
      // Every format twice, each after the others: writing leaves the kept
      // picture as it was.
      for (int round = 0; round < 2; round++)
        for (const format_case& f : formats) {
          // The kept picture has a single depth, so rows meant for the other one are passed over.
          if (f.bits != bits) continue;
          ortix::output_options out;
          out.format = f.format;
          // Verbose makes the writing announce itself, which gives the message check below
          // something to compare.
          out.verbose = true;
          out.path = (dir / ("out" + std::string(f.ext))).string();
          const ortix::write_result r = d.write_decoded(out);
          ASSERT_EQ(r.status, 0) << r.messages;
          // Nothing is loaded again: the only message is the writing's.
          EXPECT_EQ(r.messages, "Writing data to " + out.path + "...\n");
          EXPECT_EQ(read_file(out.path), program_output(bytes, name, f.args, f.ext))
              << name << ", " << bits << " bits, " << f.ext << ", round " << round;
          // Removing the file means that the next round has to create it again and cannot pass on
          // what was left behind.
          fs::remove(out.path);
        }
    }
}

// Follows the order a caller needs: decode, ask for the size, allocate, copy. Before the decoding
// the size is 0, which tells the caller that there is no picture yet.
TEST(DecodeOnce, RowsGoIntoTheCallersBufferAfterASizeQuery) {
  const std::vector<uint8_t> bytes = headerless_shot();
  for (int bits : {8, 16}) {
    ortix::decoder d = ortix::decoder::open_memory("shot.raw", bytes);
    EXPECT_EQ(d.picture_size(), 0u);
    ortix::picture_options p;
    p.bits = bits;
    const ortix::picture_info info = d.decode_picture(p);
    const size_t size = d.picture_size();
    // Three samples a pixel and one or two bytes a sample, with no padding between rows. A 644 x
    // 484 picture takes 935088 bytes at 8 bits and 1870176 at 16.
    ASSERT_EQ(size, size_t(info.width) * size_t(info.height) * 3 * size_t(bits / 8));
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> buffer(size);
    try {
      // One byte short is the tightest case of a buffer too small. The call has to throw, so the
      // line after it is reached only on failure.
      d.copy_picture(buffer.data(), size - 1);
      ADD_FAILURE() << "a buffer too small was filled";
    } catch (const ortix::error& e) {
      EXPECT_EQ(e.code(), ortix::error_code::buffer_too_small);
    }
    // The refused call must not have lost the picture: the same decoder now fills a buffer of
    // exactly the right size.
    d.copy_picture(buffer.data(), size);
    // The samples of the program's PPM of that depth, in host order.
    const std::vector<uint8_t> ppm = program_output(
        bytes, "shot.raw", bits == 16 ? std::vector<std::string>{"-4"} : std::vector<std::string>{},
        ".ppm");
    // A 16-bit PPM stores the high byte first, so the samples have to be brought into host order
    // before they can be compared with the buffer.
    const std::vector<uint8_t> want = ortix::test::ppm_samples(ppm, bits == 16);
    EXPECT_EQ(buffer, want) << bits << " bits";
    // decode() hands out the same samples.
    const ortix::picture pic = d.decode(p);
    if (bits == 8) {
      EXPECT_EQ(pic.data8, buffer);
    } else {
      // data16 counts 16-bit samples while the buffer counts bytes, hence the factor of two. The
      // sizes must agree before memcmp may read that many bytes from both.
      ASSERT_EQ(pic.data16.size() * 2, buffer.size());
      EXPECT_EQ(std::memcmp(pic.data16.data(), buffer.data(), buffer.size()), 0);
    }
  }
}

// Takes one C decoder through a cut file and then a complete one. ORTIX_INCOMPLETE is not a
// failure: the picture can still be measured, copied and written after it.
TEST(DecodeOnce, CKeepsThePictureAndReportsIncompleteData) {
  ortix_decoder* d = ortix_new();
  ASSERT_NE(d, nullptr);
  const std::vector<uint8_t> cut = cut_dng();
  ASSERT_EQ(ortix_open_memory(d, "cut.dng", cut.data(), cut.size()), ORTIX_OK);
  ortix_picture_info info;
  // Null options stand for the defaults, and the warning about the data is available as the last
  // error although a picture was made.
  ASSERT_EQ(ortix_decode_picture(d, nullptr, &info), ORTIX_INCOMPLETE) << ortix_last_error(d);
  EXPECT_TRUE(info.incomplete);
  EXPECT_NE(std::string(ortix_last_error(d)).find("cut.dng: image data ends early"),
            std::string::npos)
      << ortix_last_error(d);
  ortix_picture pic;
  EXPECT_EQ(ortix_decode(d, nullptr, &pic), ORTIX_INCOMPLETE);
  size_t size = 0;
  ASSERT_EQ(ortix_picture_size(d, &size), ORTIX_OK);
  // The factor is 3 bytes a pixel because the default depth is 8 bits.
  EXPECT_EQ(size, size_t(info.width) * size_t(info.height) * 3);
  std::vector<uint8_t> rows(size);
  EXPECT_EQ(ortix_copy_picture(d, rows.data(), size - 1), ORTIX_ERROR_ARGUMENT);
  // The text gives both the size offered and the size needed, so a caller can tell from it how far
  // the buffer falls short.
  EXPECT_EQ(std::string(ortix_last_error(d)), "cut.dng: a buffer of " + std::to_string(size - 1) +
                                                  " bytes cannot hold the " + std::to_string(size) +
                                                  " of the picture");
  ASSERT_EQ(ortix_copy_picture(d, rows.data(), size), ORTIX_OK);
  // pic.data was obtained before the size and copy calls and is still read here, so those calls
  // must leave it valid.
  EXPECT_EQ(std::memcmp(rows.data(), pic.data, size), 0);

  temp_dir dir;
  const std::string path = (dir / "cut.ppm").string();
  ortix_output_options out;
  ortix_output_options_init(&out);
  out.path = path.c_str();
  ortix_write_result r;
  EXPECT_EQ(ortix_write_decoded(d, &out, &r), ORTIX_INCOMPLETE);
  // The record carries the program's own exit status, 2 for incomplete data, next to the call's
  // return code.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(path), program_output(cut, "cut.dng", {}, ".ppm"));
  // A complete file is ORTIX_OK.
  const std::vector<uint8_t> shot = headerless_shot();
  // The same decoder is opened on another file, so the incomplete mark of the first must not carry
  // over.
  ASSERT_EQ(ortix_open_memory(d, "shot.raw", shot.data(), shot.size()), ORTIX_OK);
  EXPECT_EQ(ortix_decode_picture(d, nullptr, &info), ORTIX_OK);
  EXPECT_FALSE(info.incomplete);
  ortix_free(d);
}

// Checks that a record whose struct_size is not the library's own is refused before its settings
// are used, with an error that names the record type.
TEST(DecodeOnce, CRecordsOfAnotherSizeAreRefused) {
  ortix_decoder* d = ortix_new();
  const std::vector<uint8_t> shot = headerless_shot();
  ASSERT_EQ(ortix_open_memory(d, "shot.raw", shot.data(), shot.size()), ORTIX_OK);
  ortix_options o;
  ortix_options_init(&o);
  EXPECT_EQ(o.struct_size, sizeof(ortix_options));
  ortix_output_options out;
  ortix_output_options_init(&out);
  EXPECT_EQ(out.struct_size, sizeof(ortix_output_options));
  ortix_picture_info info;
  ortix_write_result r;
  // Zero is what a cleared record holds when the init call was forgotten; the other two stand for
  // a shorter and a longer layout of the record.
  for (size_t wrong : {size_t(0), sizeof(ortix_options) - 8, sizeof(ortix_options) + 8}) {
    o.struct_size = wrong;
    EXPECT_EQ(ortix_decode_picture(d, &o, &info), ORTIX_ERROR_ARGUMENT) << wrong;
    EXPECT_NE(std::string(ortix_last_error(d)).find("ortix_options"), std::string::npos);
  }
  // Setting the record up again restores the right size. The decoding must succeed here so that
  // the later write has a picture and can fail only for its own record.
  ortix_options_init(&o);
  ASSERT_EQ(ortix_decode_picture(d, &o, &info), ORTIX_OK);
  out.struct_size = sizeof(ortix_output_options) + 4;
  EXPECT_EQ(ortix_write_decoded(d, &out, &r), ORTIX_ERROR_ARGUMENT);
  EXPECT_NE(std::string(ortix_last_error(d)).find("ortix_output_options"), std::string::npos);
  ortix_free(d);
}

TEST(DecodeOnce, VersionMacrosAreTheLibrarysVersion) {
  // A patch number of zero is left out: 1, 2 and 0 give "1.2", while 1, 2 and 3 give "1.2.3".
  const std::string macros = std::to_string(ORTIX_VERSION_MAJOR) + "." +
                             std::to_string(ORTIX_VERSION_MINOR) +
                             (ORTIX_VERSION_PATCH ? "." + std::to_string(ORTIX_VERSION_PATCH) : "");
  EXPECT_EQ(macros, ORTIX_VERSION);
  EXPECT_STREQ(ORTIX_VERSION_STRING, ORTIX_VERSION);
  // The macros come from the header and these two calls from the linked library, so a header and
  // library that do not belong together fail here.
  EXPECT_STREQ(ortix::version(), ORTIX_VERSION);
  EXPECT_STREQ(ortix_version(), ORTIX_VERSION);
}

TEST(DecodeOnce, BadPixelListIsReadOnlyWhenAsked) {
  // The list lies in the working directory; the library reads it only with
  // bad_pixels, the command line always.
  temp_dir dir;
  std::vector<uint8_t> bytes = headerless_shot();
  // The gradient gives this cell 16 + 3 + 2 = 21, so 250 stands far out from its neighbours. The
  // index is 20 * 644 + 10 = 12890.
  bytes[20 * 644 + 10] = 250; // a hot site at column 10, row 20
  write_file(dir / "shot.raw", bytes);
  // The column comes before the row, matching the cell changed above.
  const std::string list = "10 20 0\n";
  write_file(dir / ".badpixels", std::vector<uint8_t>(list.begin(), list.end()));
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the checks, or later tests would run in a removed directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  auto raw_after_scaling = [&](bool bad_pixels) {
    ortix::decoder d = ortix::decoder::open_file("shot.raw");
    ortix::picture_options p;
    p.bad_pixels = bad_pixels;
    return d.decode(p).data8;
  };
  const auto plain = raw_after_scaling(false);
  const auto repaired = raw_after_scaling(true);
  fs::current_path(cwd);
  EXPECT_NE(plain, repaired);
  // The program is given no option for the list and still has to produce the repaired picture.
  const auto r = run_ortix({"-c", "shot.raw"}, dir.path().string());
  EXPECT_EQ(repaired, ortix::test::ppm_samples(std::vector<uint8_t>(r.out.begin(), r.out.end())));
}

TEST(DecodeOnce, LimitsAreTheCallers) {
  const std::vector<uint8_t> shot = headerless_shot(); // 644 x 484 cells
  ortix::decoder d = ortix::decoder::open_memory("shot.raw", shot);
  ortix::picture_options p;
  // 311695 is one cell less than the picture has. Together with the exact count further down this
  // shows that the limit itself is still allowed.
  p.limits.max_cells = 644 * 484 - 1;
  try {
    d.decode_picture(p);
    ADD_FAILURE() << "a picture beyond the limit was decoded";
  } catch (const ortix::error& e) {
    EXPECT_NE(std::string(e.what()).find("shot.raw: "), std::string::npos) << e.what();
  }
  // The refused decoding leaves the decoder usable: only the limit changes, and the file is not
  // opened again.
  p.limits.max_cells = 644 * 484;
  EXPECT_EQ(d.decode_picture(p).width, 644);
}

TEST(DecodeOnce, DateOfAFileOpenedFromMemoryIsNotSet) {
  temp_dir dir;
  const fs::path path = dir / "shot.raw";
  ortix::test::ciff_heap heap;
  heap.add_inline(0x580E, 1104537599u).add_inline(0x5817, 42u);
  write_file(path, ortix::test::crw_file(heap));
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // The name given is the full path of a file that does exist, so a call that went by the name
  // alone would find it and change its date.
  ortix::decoder d = ortix::decoder::open_memory(path.string(), read_file(path));
  const ortix::write_result r = d.set_file_date();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.messages, path.string() + ": no file to set the date of (opened from memory)\n");
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // The refusal must come before any change to the file, so its modification time is compared as
  // well as the status and message.
  EXPECT_EQ(after.st_mtime, before.st_mtime);
}

} // namespace
