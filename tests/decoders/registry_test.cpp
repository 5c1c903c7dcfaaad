// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "decoders/decoders.h"
#include "decoders/registry.h"
#include "identify/rule_table.h"

using namespace ortix;

// Every decoder a camera rule can choose is known by a name of its own, and
// every entry names a decoder once.
TEST(DecoderRegistry, KnowsEveryDecoderTheRulesChoose) {
  // A set's insert reports false in .second when the value is already there, so a routine or name
  // listed twice fails at its second entry, with that entry's name in the message.
  std::set<loader_fn> loaders;
  std::set<std::string> names;
  for (const decoder_info& d : decoder_registry()) {
    ASSERT_NE(d.load, nullptr);
    EXPECT_TRUE(loaders.insert(d.load).second) << d.name;
    EXPECT_TRUE(names.insert(d.name).second) << d.name;
    EXPECT_GT(std::string(d.name).size(), 0u);
    // Addresses are compared, not contents: the lookup has to return the registry's own entry, so
    // a copy with equal fields would fail.
    EXPECT_EQ(&decoder_of(d.load), &d) << d.name;
  }
  int chosen = 0;
  for (auto segment :
       {rules::canon_nikon_rules(), rules::fuji_minolta_rules(), rules::kodak_misc_rules()})
    for (const rules::camera_rule& r : segment) {
      // A rule may leave its loader null. Such a rule has nothing to look up and does not count
      // towards chosen.
      if (!r.set.loader) continue;
      chosen++;
      EXPECT_TRUE(loaders.count(r.set.loader))
          << "a rule for " << (r.set.model ? r.set.model : "?") << " chooses an unknown decoder";
    }
  // Keeps the loop above from passing without checking anything, as it would if the segments were
  // empty or no rule set a loader.
  EXPECT_GT(chosen, 10);
}

TEST(DecoderRegistry, UnknownRoutinesHaveNoProperties) {
  // The lambda captures nothing, so it converts to a plain function pointer: a non-null routine
  // that no registry entry can hold. Together with null it covers both ways a lookup can miss.
  for (loader_fn f : {loader_fn{nullptr}, loader_fn{[](context&) {}}}) {
    const decoder_info& d = decoder_of(f);
    EXPECT_STREQ(d.name, "");
    EXPECT_FALSE(d.reads_from_data_start || d.bit_per_pixel || d.fixed_width || d.lossless_frame ||
                 d.dng_lossless_tiles || d.dng_pieces || d.undecodable_jpeg);
  }
}

// The properties identification, the image-data check and the DNG routing
// ask about, for the decoders they used to be told by.
TEST(DecoderRegistry, PropertiesOfTheDecodersTheyDistinguish) {
  // The rows below fill these fields by position, so the order of the flags matters: in the row
  // for dng_load_raw the single 1 is the sixth flag, dng_pieces. A new flag needs a value at the
  // same place in each row.
  struct expected {
    loader_fn load;
    const char* name;
    bool from_data_start, bit_per_pixel, fixed_width, lossless_frame, dng_tiles, dng_pieces,
        undecodable;
  };
  const expected cases[] = {
      {nikon_packed12_load_raw, "nikon_packed12_load_raw", 1, 1, 1, 0, 0, 0, 0},
      {nikon_compressed_load_raw, "nikon_compressed_load_raw", 1, 1, 0, 0, 0, 0, 0},
      {jpeg_lossless_load_raw, "jpeg_lossless_load_raw", 1, 1, 0, 1, 0, 0, 0},
      {adobe_dng_load_raw_lossless, "adobe_dng_load_raw_lossless", 1, 1, 0, 0, 1, 0, 0},
      {adobe_dng_load_raw_nc, "adobe_dng_load_raw_nc", 1, 1, 1, 0, 0, 0, 0},
      {dng_load_raw, "dng_load_raw", 0, 0, 0, 0, 0, 1, 0},
      {kodak_jpeg_stub_load_raw, "kodak_jpeg_stub_load_raw", 0, 0, 0, 0, 0, 0, 1},
      // Block codes that end early may take less than a bit per pixel.
      {canon_compressed_load_raw, "canon_compressed_load_raw", 1, 0, 0, 0, 0, 0, 0},
      {kodak_dc40_load_raw, "kodak_dc40_load_raw", 1, 0, 0, 0, 0, 0, 0},
      {x3f_load_raw, "x3f_load_raw", 1, 0, 0, 0, 0, 0, 0},
      {sony_load_raw, "sony_load_raw", 1, 1, 0, 0, 0, 0, 0},
  };
  for (const expected& c : cases) {
    const decoder_info& d = decoder_of(c.load);
    // Labels failures with the name from the table, which stays right even when the lookup returns
    // another decoder's entry.
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(d.name, c.name);
    EXPECT_EQ(d.reads_from_data_start, c.from_data_start);
    EXPECT_EQ(d.bit_per_pixel, c.bit_per_pixel);
    EXPECT_EQ(d.fixed_width, c.fixed_width);
    EXPECT_EQ(d.lossless_frame, c.lossless_frame);
    EXPECT_EQ(d.dng_lossless_tiles, c.dng_tiles);
    EXPECT_EQ(d.dng_pieces, c.dng_pieces);
    EXPECT_EQ(d.undecodable_jpeg, c.undecodable);
  }
}
