// SPDX-License-Identifier: MIT
// Lossy-JPEG DNG pieces (8-bit, one or three components), decoded by
// libjpeg-turbo.  The library reports fatal errors through error_exit, which
// here jumps back out of it; no object with a destructor lives between the
// jump and its target.
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "decoders/dng_codecs.h"

namespace ortix {

namespace {

struct jpeg_failure {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<jpeg_failure*>(cinfo->err)->jump, 1);
}

// Warnings (data that ends early, bad markers) count against the piece;
// nothing is printed.
void on_message(j_common_ptr) {}

// Decodes into rows, one scanline per row of width x spp bytes.  Plain C
// data only, so that a jump out of the library skips no destructor.
bool run_decoder(jpeg_decompress_struct* cinfo, jpeg_failure* err, const uint8_t* data, size_t size,
                 uint32_t width, uint32_t rows, uint32_t spp, uint8_t* pixels) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (cinfo->num_components != int(spp) || cinfo->data_precision != 8) return false;
  cinfo->out_color_space = spp == 1 ? JCS_GRAYSCALE : JCS_RGB;
  if (cinfo->image_width > width || cinfo->image_height > rows) return false;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_components != int(spp)) return false;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = pixels + size_t(cinfo->output_scanline) * width * spp;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return err->base.num_warnings == 0;
}

} // namespace

bool decode_lossy_jpeg(std::span<const uint8_t> data, uint32_t width, uint32_t rows, uint32_t spp,
                       std::vector<uint16_t>& samples) {
  if ((spp != 1 && spp != 3) || data.empty()) return false;
  std::vector<uint8_t> pixels(size_t(width) * rows * spp);
  jpeg_decompress_struct cinfo{};
  jpeg_failure err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.output_message = on_message;
  bool ok = run_decoder(&cinfo, &err, data.data(), data.size(), width, rows, spp, pixels.data());
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return false;
  for (size_t i = 0; i < pixels.size() && i < samples.size(); i++) samples[i] = pixels[i];
  return true;
}

} // namespace ortix
