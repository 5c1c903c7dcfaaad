// Lossless JPEG (ITU-T T.81 process 14, SOF3) as cameras write it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

namespace ortix {

struct jpeg_header {
  int precision = 0;
  int height = 0;
  int width = 0;
  int components = 0;
  int restart_interval = 0x7FFFFFFF;
  int32_t predictor[4] = {0, 0, 0, 0};
  huff_node* tree[4] = {nullptr, nullptr, nullptr, nullptr};
  std::vector<uint16_t> row_buffer; // width x components samples, interleaved
};

// 1 when a lossless header was read and in_file stands at the entropy-coded data.
int jpeg_start(context& ctx, jpeg_header& header);
int32_t jpeg_read_diff(context& ctx, const huff_node* root);
void jpeg_decode_row(context& ctx, int line, jpeg_header& header);

} // namespace ortix
