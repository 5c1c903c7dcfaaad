// SPDX-License-Identifier: MIT
// JPEG XL DNG pieces, decoded by libjxl on the calling thread (the output
// does not depend on threads, and pieces are small).
//
// libjxl is opened the first time a piece needs it, not when the program
// starts: loading it starts its SIMD layer, which times the clock, and that
// and the relocations of the library and its dependencies cost every run,
// most of which never meet a JPEG XL piece.  The soname is the one the build
// found.
#include <jxl/decode.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "decoders/dng_codecs.h"

namespace ortix {

namespace {

// The entry points the decoder calls, resolved from the opened library.
struct jxl_calls {
  decltype(&JxlDecoderCreate) create = nullptr;
  decltype(&JxlDecoderDestroy) destroy = nullptr;
  decltype(&JxlDecoderSubscribeEvents) subscribe_events = nullptr;
  decltype(&JxlDecoderSetKeepOrientation) set_keep_orientation = nullptr;
  decltype(&JxlDecoderSetInput) set_input = nullptr;
  decltype(&JxlDecoderCloseInput) close_input = nullptr;
  decltype(&JxlDecoderProcessInput) process_input = nullptr;
  decltype(&JxlDecoderGetBasicInfo) get_basic_info = nullptr;
  decltype(&JxlDecoderImageOutBufferSize) image_out_buffer_size = nullptr;
  decltype(&JxlDecoderSetImageOutBuffer) set_image_out_buffer = nullptr;
};

struct library_closer {
  void operator()(void* handle) const { dlclose(handle); }
};
using library_handle = std::unique_ptr<void, library_closer>;

// An opened libjxl: the handle owns the mapping the calls point into.
struct jxl_library {
  library_handle handle;
  jxl_calls calls;
};

template <typename F> bool resolve(void* handle, const char* name, F& call) {
  call = reinterpret_cast<F>(dlsym(handle, name));
  return call != nullptr;
}

std::unique_ptr<jxl_library> open_jxl(const char* soname) {
  library_handle handle(dlopen(soname, RTLD_NOW | RTLD_LOCAL));
  if (!handle) return nullptr;
  jxl_calls c;
  void* h = handle.get();
  const bool all = resolve(h, "JxlDecoderCreate", c.create) &&
                   resolve(h, "JxlDecoderDestroy", c.destroy) &&
                   resolve(h, "JxlDecoderSubscribeEvents", c.subscribe_events) &&
                   resolve(h, "JxlDecoderSetKeepOrientation", c.set_keep_orientation) &&
                   resolve(h, "JxlDecoderSetInput", c.set_input) &&
                   resolve(h, "JxlDecoderCloseInput", c.close_input) &&
                   resolve(h, "JxlDecoderProcessInput", c.process_input) &&
                   resolve(h, "JxlDecoderGetBasicInfo", c.get_basic_info) &&
                   resolve(h, "JxlDecoderImageOutBufferSize", c.image_out_buffer_size) &&
                   resolve(h, "JxlDecoderSetImageOutBuffer", c.set_image_out_buffer);
  if (!all) return nullptr;
  return std::unique_ptr<jxl_library>(new jxl_library{std::move(handle), c});
}

// The process's libjxl, opened once, on first use, by whichever thread comes
// first (the initialisation of a local static is serialised); it does not
// change after that and is closed at exit.
const jxl_calls* jxl() {
  static const std::unique_ptr<jxl_library> library = open_jxl(ORTIX_JXL_SONAME);
  return library ? &library->calls : nullptr;
}

using decoder_ptr = std::unique_ptr<JxlDecoder, decltype(&JxlDecoderDestroy)>;

uint16_t clamp_scaled(float v, double scale) {
  double s = double(v) * scale;
  if (!(s > 0)) return 0;
  return s >= 65535 ? 65535 : static_cast<uint16_t>(std::lround(s));
}

} // namespace

const char* jpeg_xl_library_name() {
  return ORTIX_JXL_SONAME;
}

bool jpeg_xl_available() {
  return jxl() != nullptr;
}

bool jpeg_xl_library_opens(const char* soname) {
  return open_jxl(soname) != nullptr;
}

bool decode_jpeg_xl(std::span<const uint8_t> data, uint32_t width, uint32_t rows, uint32_t spp,
                    double float_scale, std::vector<uint16_t>& samples) {
  if ((spp != 1 && spp != 3) || data.empty()) return false;
  const jxl_calls* jx = jxl();
  if (!jx) return false;
  decoder_ptr dec(jx->create(nullptr), jx->destroy);
  if (!dec) return false;
  if (jx->subscribe_events(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      jx->set_keep_orientation(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      jx->set_input(dec.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
    return false;
  jx->close_input(dec.get());
  const bool floating = float_scale > 0;
  JxlPixelFormat format = {spp, floating ? JXL_TYPE_FLOAT : JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
  JxlBasicInfo info{};
  std::vector<uint16_t> whole;
  std::vector<float> whole_float;
  for (;;) {
    switch (jx->process_input(dec.get())) {
    case JXL_DEC_BASIC_INFO:
      if (jx->get_basic_info(dec.get(), &info) != JXL_DEC_SUCCESS) return false;
      // The piece's own samples, nothing larger than its place.
      if (info.xsize > width || info.ysize > rows || info.num_color_channels != spp) return false;
      break;
    case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
      size_t bytes = 0;
      if (jx->image_out_buffer_size(dec.get(), &format, &bytes) != JXL_DEC_SUCCESS) return false;
      if (bytes != size_t(info.xsize) * info.ysize * spp * (floating ? 4 : 2)) return false;
      JxlDecoderStatus set;
      if (floating) {
        whole_float.assign(bytes / 4, 0.0f);
        set = jx->set_image_out_buffer(dec.get(), &format, whole_float.data(), bytes);
      } else {
        whole.assign(bytes / 2, 0);
        set = jx->set_image_out_buffer(dec.get(), &format, whole.data(), bytes);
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
