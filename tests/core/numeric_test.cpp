// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "core/numeric.h"

using namespace ortix;

// Checks trunc_to_int against a table: fractions drop toward zero, so -2147483647.9 gives
// -2147483647, while values beyond int stop at INT_MIN or INT_MAX and NaN gives 0.
TEST(Numeric, TruncationSaturatesAtTheEndsOfInt) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    int out;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {2147483646.9, 2147483646},
      {2147483647.0, INT_MAX},
      {1e300, INT_MAX},
      {inf, INT_MAX},
      {-2147483647.9, -2147483647},
      {-2147483648.0, INT_MIN},
      {-1e300, INT_MIN},
      {-inf, INT_MIN},
      {std::nan(""), 0},
  };
  // All rows share this assertion, so the streamed input tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(trunc_to_int(c.in), c.out) << c.in;
}
