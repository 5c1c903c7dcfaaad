// SPDX-License-Identifier: MIT
// The named filter layouts hold the tiles their names spell.
#include <gtest/gtest.h>

#include <string>

#include "core/cfa_layouts.h"
#include "core/context.h"

using namespace ortix;

// Looks up the color at each cell of an 8 by 2 area for every listed pattern and compares its
// letter with the one spelled in the row string.
TEST(CfaLayouts, NamesSpellTheTileRowByRow) {
  struct layout {
    uint32_t pattern;
    const char* rows;    // the name, rows apart by '_'
    const char* letters; // the letter of color 0, 1, 2, 3
  };
  const layout layouts[] = {
      {cfa::rggb, "rg_gb", "rgb"},
      {cfa::bggr, "bg_gr", "rgb"},
      {cfa::grbg, "gr_bg", "rgb"},
      {cfa::gbrg, "gb_rg", "rgb"},
      {cfa::gm_yc, "gm_yc", "gmcy"},
      {cfa::yc_gm, "yc_gm", "gmcy"},
      {cfa::cy_mg, "cy_mg", "gmcy"},
      {cfa::mg_cy, "mg_cy", "gmcy"},
      {cfa::my_gc, "my_gc", "gmcy"},
      {cfa::gm_cy_mg_cy, "gm_cy_mg_cy", "gmcy"},
      {cfa::cy_gm_cy_mg, "cy_gm_cy_mg", "gmcy"},
      {cfa::cy_mg_yc_gm_cy_gm_yc_mg, "cy_mg_yc_gm_cy_gm_yc_mg", "gmcy"},
      {cfa::yc_mg_cy_gm_yc_gm_cy_mg, "yc_mg_cy_gm_yc_gm_cy_mg", "gmcy"},
      {cfa::re_gb, "re_gb", "rgbe"},
  };
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.rows);
    const std::string rows = l.rows;
    // Each row takes two letters and a separator except the last, which has none: "rg_gb" gives (5
    // + 1) / 3 = 2.
    const size_t tile_rows = (rows.size() + 1) / 3;
    // Eight rows cover the longest tile once and make shorter ones prove that they repeat.
    for (int row = 0; row < 8; row++)
      for (int col = 0; col < 2; col++) {
        const char want =
            rows[(static_cast<size_t>(row) % tile_rows) * 3 + static_cast<size_t>(col)];
        // With "rgb", color 3 picks the terminating null, which matches no letter and so fails.
        EXPECT_EQ(l.letters[color_at(l.pattern, row, col)], want) << row << "," << col;
      }
  }
}
