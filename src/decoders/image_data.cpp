// SPDX-License-Identifier: MIT
// Whether a file holds the image data its header promises.  Before the pixel
// buffer is allocated, a file whose data is missing, or too short to hold
// even one bit for every pixel of the picture it claims, is refused; after
// the decoder ran, a file whose data ended early is warned about once.
#include <cinttypes>

#include "core/ljpeg.h"
#include "core/readers.h"
#include "decoders/decoders.h"

namespace ortix {

namespace {

// The decoders that spend at least one bit of the file on every pixel: the
// fixed-width layouts, and the entropy coders whose every sample carries a
// code of its own.  The others (block codes with an end-of-block symbol,
// zero-length sample groups) can legitimately be smaller.
bool spends_a_bit_per_pixel(loader_fn loader) {
  static constexpr loader_fn dense[] = {
      unpacked_load_raw,
      eight_bit_load_raw,
      bitpacked_12_load_raw,
      powershot_10bit_load_raw,
      qv5700_load_raw,
      rollei_10bit_load_raw,
      olympus_e300_load_raw,
      olympus_interlaced_load_raw,
      nikon_packed12_load_raw,
      nikon_interlaced_load_raw,
      nikon_compact_load_raw,
      rd175_load_raw,
      nucore_load_raw,
      jpeg_lossless_load_raw,
      adobe_dng_load_raw_lossless,
      adobe_dng_load_raw_nc,
      nikon_compressed_load_raw,
      fuji_load_raw,
      phase_one_load_raw,
      phase_one_load_raw_c,
      leaf_load_raw,
      sony_load_raw,
  };
  for (loader_fn f : dense)
    if (f == loader) return true;
  return false;
}

// The decoders of this file's families whose data starts at data_start (a
// decoder added elsewhere is not judged here).
bool reads_from_data_start(loader_fn loader) {
  static constexpr loader_fn sparse[] = {
      canon_compressed_load_raw,
      kodak_dc40_load_raw,
      dc120_load_raw,
      kodak_easy_load_raw,
      kodak_delta_load_raw,
      kodak_ycc_load_raw,
      smal_version6_load_raw,
      smal_version9_load_raw,
      powershot600_load_raw,
      x3f_load_raw,
  };
  for (loader_fn f : sparse)
    if (f == loader) return true;
  return spends_a_bit_per_pixel(loader);
}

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
  if (!reads_from_data_start(fs.raw_loader)) return;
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
  if (fs.raw_loader == jpeg_lossless_load_raw && start < length)
    samples = std::min(samples, lossless_frame_samples(ctx));
  ctx.in_file.clear_overrun();
  if ((start >= length || samples == 0) && width * height > 0) {
    std::fprintf(ctx.err, "%s: no image data\n", fs.in_name.c_str());
    throw abandon_file();
  }
  if (!spends_a_bit_per_pixel(fs.raw_loader)) return;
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
