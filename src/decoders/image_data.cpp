// SPDX-License-Identifier: MIT
// Whether a file holds the image data its header promises.  Before the pixel
// buffer is allocated, a file whose data is missing, or too short to hold
// even one bit for every pixel of the picture it claims, is refused; after
// the decoder ran, a file whose data ended early is warned about once.
#include <cinttypes>

#include "core/ljpeg.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/registry.h"

namespace ortix {

namespace {

// The samples of the lossless JPEG frame at data_start (0 when there is no
// readable frame); the stream is left at data_start.
uint64_t lossless_frame_samples(context& ctx) {
  ctx.in_file.seek(ctx.fs.data_start, SEEK_SET);
  huff_pool pool(ctx);
  jpeg_header jh;
  uint64_t samples = 0;
  if (jpeg_start(ctx, pool, jh))
    samples = uint64_t(std::max(jh.width, 0)) * uint64_t(std::max(jh.height, 0)) *
              uint64_t(std::max(jh.components, 0));
  ctx.in_file.seek(ctx.fs.data_start, SEEK_SET);
  return samples;
}

} // namespace

void check_image_data(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.in_file.clear_overrun();
  const decoder_info& decoder = decoder_of(fs.raw_loader);
  if (!decoder.reads_from_data_start) return;
  // A picture beyond the size limits is refused by the allocation itself.
  const uint64_t width = static_cast<uint32_t>(std::max(fs.image_width, 0));
  const uint64_t height = static_cast<uint32_t>(std::max(fs.image_height, 0));
  if (width > uint64_t(limits::max_dimension) || height > uint64_t(limits::max_dimension) ||
      width * height > limits::max_pixels)
    return;
  const int64_t length = ctx.in_file.length();
  const int64_t start = std::max(fs.data_start, 0);
  uint64_t samples = width * height;
  // A single lossless JPEG frame decodes its own size, whatever the picture
  // around it claims; without a frame the decoder finds nothing.
  if (decoder.lossless_frame && start < length)
    samples = std::min(samples, lossless_frame_samples(ctx));
  ctx.in_file.clear_overrun();
  if ((start >= length || samples == 0) && width * height > 0) {
    std::fprintf(ctx.err, "%s: no image data\n", fs.in_name.c_str());
    throw abandon_file();
  }
  if (!decoder.bit_per_pixel) return;
  const uint64_t bits = uint64_t(length - start) * 8;
  if (bits < samples) {
    std::fprintf(ctx.err, "%s: image data of %" PRId64 " bytes cannot hold a %d x %d picture\n",
                 fs.in_name.c_str(), length - start, fs.image_width, fs.image_height);
    throw abandon_file();
  }
}

void note_incomplete_data(context& ctx) {
  if (!ctx.in_file.overran()) return;
  std::fprintf(ctx.err, "%s: image data ends early\n", ctx.fs.in_name.c_str());
  ctx.fs.data_incomplete = 1;
}

} // namespace ortix
