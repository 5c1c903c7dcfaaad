// SPDX-License-Identifier: MIT
// Conversions of computed values to the integer fields they land in.
#pragma once

#include <cmath>
#include <cstdint>

namespace ortix {

// Truncation toward zero that saturates: a value beyond the range of int
// gives the nearer end of it and NaN gives 0, where a plain conversion would
// be undefined.
inline int trunc_to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(v);
}

} // namespace ortix
