// SPDX-License-Identifier: MIT
// JPEG XL DNG pieces, decoded by libjxl on the calling thread (the output
// does not depend on threads, and pieces are small).
#include <jxl/decode.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "decoders/dng_codecs.h"

namespace ortix {

namespace {

using decoder_ptr = std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)>;

uint16_t clamp_scaled(float v, double scale) {
  double s = double(v) * scale;
  if (!(s > 0)) return 0;
  return s >= 65535 ? 65535 : static_cast<uint16_t>(std::lround(s));
}

} // namespace

bool decode_jpeg_xl(std::span<const uint8_t> data, uint32_t width, uint32_t rows, uint32_t spp,
                    double float_scale, std::vector<uint16_t>& samples) {
  if ((spp != 1 && spp != 3) || data.empty()) return false;
  decoder_ptr dec(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
  if (!dec) return false;
  if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
    return false;
  JxlDecoderCloseInput(dec.get());
  const bool floating = float_scale > 0;
  JxlPixelFormat format = {spp, floating ? JXL_TYPE_FLOAT : JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
  JxlBasicInfo info{};
  std::vector<uint16_t> whole;
  std::vector<float> whole_float;
  for (;;) {
    switch (JxlDecoderProcessInput(dec.get())) {
    case JXL_DEC_BASIC_INFO:
      if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return false;
      // The piece's own samples, nothing larger than its place.
      if (info.xsize > width || info.ysize > rows || info.num_color_channels != spp) return false;
      break;
    case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
      size_t bytes = 0;
      if (JxlDecoderImageOutBufferSize(dec.get(), &format, &bytes) != JXL_DEC_SUCCESS) return false;
      if (bytes != size_t(info.xsize) * info.ysize * spp * (floating ? 4 : 2)) return false;
      JxlDecoderStatus set;
      if (floating) {
        whole_float.assign(bytes / 4, 0.0f);
        set = JxlDecoderSetImageOutBuffer(dec.get(), &format, whole_float.data(), bytes);
      } else {
        whole.assign(bytes / 2, 0);
        set = JxlDecoderSetImageOutBuffer(dec.get(), &format, whole.data(), bytes);
      }
      if (set != JXL_DEC_SUCCESS) return false;
      break;
    }
    case JXL_DEC_FULL_IMAGE:
      break; // one frame is all a piece holds
    case JXL_DEC_SUCCESS: {
      if (whole.empty() && whole_float.empty()) return false;
      // Integer output spans 0..65535 whatever the image's depth; the
      // piece's own levels come back from the depth.
      const uint32_t bits = std::clamp<uint32_t>(info.bits_per_sample, 1, 16);
      const double top = double((uint32_t(1) << bits) - 1);
      const size_t n = size_t(info.xsize) * spp;
      for (uint32_t y = 0; y < info.ysize; y++)
        for (size_t i = 0; i < n; i++) {
          const size_t from = size_t(y) * n + i;
          uint16_t v = floating ? clamp_scaled(whole_float[from], float_scale)
                                : static_cast<uint16_t>(std::lround(whole[from] * top / 65535.0));
          const size_t to = size_t(y) * width * spp + i;
          if (to < samples.size()) samples[to] = v;
        }
      return true;
    }
    default:
      // Errors, and input that ends before the image does.
      return false;
    }
  }
}

} // namespace ortix
