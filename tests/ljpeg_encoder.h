// SPDX-License-Identifier: MIT
// A small lossless JPEG encoder (ITU-T T.81 process 14, predictor 1, the
// left neighbour) for building test streams: any precision from 2 to 16, one
// to four interleaved components, restart intervals, and tables chosen per
// component, stored in one DHT segment or one segment per table.
#pragma once

#include <cstdint>
#include <vector>

namespace ortix::test {

// A code table as a DHT segment carries it: 16 counts, then the symbols.
using ljpeg_table = std::vector<uint8_t>;

// Codes for every difference length 0 to 16 (the all-ones code stays unused).
ljpeg_table ljpeg_default_table();

struct ljpeg_params {
  int precision = 12;
  int width = 0;            // samples per line and component
  int height = 0;           // lines
  int components = 1;       // 1 to 4
  int restart_interval = 0; // in samples per component; 0 = no DRI segment
  std::vector<ljpeg_table> tables = {ljpeg_default_table()};
  // Table number of each component; components beyond the list use table 0.
  std::vector<int> component_table;
  bool tables_in_one_segment = true;
  // Writes the 16 extra bits after a length-16 code that DNG 1.0 expects.
  bool dng10_length16 = false;
};

// samples: height x width x components values, components interleaved.
// Returns SOI, DHT, SOF3, DRI (when asked), SOS, the entropy-coded data with
// byte stuffing and restart markers, and EOI.
std::vector<uint8_t> encode_ljpeg(const ljpeg_params& p, const std::vector<uint16_t>& samples);

} // namespace ortix::test
