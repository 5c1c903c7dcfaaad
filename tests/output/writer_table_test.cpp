// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "output/tiff_writer.h"
#include "output/writer_table.h"
#include "output/writers.h"

using namespace ortix;

// Every {format, bits} the options can choose, with its writer, the
// extension of its output and whether the 8-bit curve (and so the
// brightness in the white point) applies.
TEST(WriterTable, EveryFormatAndDepthHasItsWriter) {
  struct row {
    file_format format;
    int bits;
    writer_fn write;
    const char* extension;
    bool curve8;
  };
  const row rows[] = {
      {file_format::ppm, 8, write_ppm, ".ppm", true},
      {file_format::ppm, 16, write_ppm16, ".ppm", false},
      {file_format::psd, 16, write_psd, ".psd", false},
      {file_format::tiff, 8, write_tiff, ".tiff", true},
      {file_format::tiff, 16, write_tiff16, ".tiff", false},
  };
  EXPECT_EQ(writer_table().size(), std::size(rows));
  for (const row& r : rows) {
    const writer_entry* w = find_writer(r.format, r.bits);
    ASSERT_NE(w, nullptr) << int(r.format) << " " << r.bits;
    EXPECT_EQ(w->format, r.format);
    EXPECT_EQ(w->bits, r.bits);
    EXPECT_EQ(w->write, r.write) << int(r.format) << " " << r.bits;
    EXPECT_EQ(std::string(w->extension), r.extension);
    EXPECT_EQ(w->curve8, r.curve8) << int(r.format) << " " << r.bits;
    EXPECT_EQ(writer_for(r.format, r.bits), w);
    options o;
    o.opt_format = r.format;
    o.opt_bits = r.bits;
    EXPECT_EQ(find_writer(o), w);
    EXPECT_EQ(writes_curve8(o), r.curve8);
  }
}

TEST(WriterTable, PairsWithoutAWriterAreRefused) {
  const std::pair<file_format, int> unknown[] = {
      {file_format::psd, 8},  {file_format::ppm, 12},           {file_format::tiff, 0},
      {file_format::ppm, -8}, {static_cast<file_format>(7), 8},
  };
  for (auto [format, bits] : unknown) {
    EXPECT_EQ(find_writer(format, bits), nullptr) << int(format) << " " << bits;
    options o;
    o.opt_format = format;
    o.opt_bits = bits;
    EXPECT_FALSE(writes_curve8(o)) << int(format) << " " << bits;
  }
  // A request takes a format's one depth (PSD is always 16-bit), never a
  // depth other than 8 or 16.
  EXPECT_EQ(writer_for(file_format::psd, 8), find_writer(file_format::psd, 16));
  EXPECT_EQ(writer_for(file_format::psd, 12), nullptr);
  EXPECT_EQ(writer_for(file_format::ppm, 12), nullptr);
  EXPECT_EQ(writer_for(static_cast<file_format>(7), 8), nullptr);
}
