// SPDX-License-Identifier: MIT
// One decoder family from bytes: the first 16 bytes settle what
// identification would (decoder, geometry, pattern, byte order, container
// facts), the rest is the raw data; the stages and the writer follow, with
// options and the run's setting from the last two bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/context.h"
#include "decoders/decoders.h"
#include "fuzz_pipeline.h"
#include "pipeline/pipeline.h"

namespace ortix::fuzz {

struct decoder_case {
  loader_fn loader;
  // Extra setup some decoders need (what the parser finds for them, a curve
  // offset).
  void (*prepare)(context& ctx, const uint8_t* config) = nullptr;
};

constexpr size_t config_size = 16;

inline int fuzz_decoder(const uint8_t* data, size_t size, std::span<const decoder_case> family) {
  if (size < config_size || family.empty()) return 0;
  static const uint32_t patterns[] = {0x94949494, 0x16161616, 0x61616161, 0x49494949,
                                      0,          0x1E4E1E4E, 0xE1E4E1E4, 0xB4B4B4B4};
  static const char* makes[] = {"Canon", "NIKON",     "KODAK", "OLYMPUS", "FUJIFILM", "SONY",
                                "Leaf",  "Phase One", "SMaL",  "Minolta", "Casio",    "Nucore"};
  static const char* models[] = {"PowerShot 600", "E5700",    "DC120",   "DCS Pro 14N",
                                 "E-300",         "DSC-F828", "D1",      "DC25",
                                 "EX-P600",       "C5050Z",   "Valeo 6", "RD175"};
  const uint8_t* c = data;
  run_checked([&](context& run, bool one_thread) {
    context* ctx = &run;
    options_from_input(*ctx, data, size);
    if (one_thread) ctx->worker_threads = 1;
    ctx->opt.opt_stdout = 1;
    ctx->opt.opt_secondary = c[3] >> 7;
    file_state& fs = ctx->fs;
    const decoder_case& d = family[c[0] % family.size()];
    // A large-picture fuzzer reaches 1024 x 1024 pictures, the high bits of
    // the margin bytes widening the size bytes.
    if (large_pictures(*ctx)) {
      fs.image_width = 1 + (c[1] * 4 + (c[4] >> 6)) % 1024;
      fs.image_height = 1 + (c[2] * 4 + (c[5] >> 6)) % 1024;
    } else {
      fs.image_width = 1 + c[1] % 64;
      fs.image_height = 1 + c[2] % 32;
    }
    fs.cfa_pattern = patterns[c[3] & 7];
    fs.color_count = (c[3] & 7) == 5 || (c[3] & 7) == 6 ? 4 : 3;
    fs.byte_order = (c[3] & 8) ? 0x4949 : 0x4D4D;
    fs.sensor_width = fs.image_width + (c[4] & 31);
    fs.sensor_height = fs.image_height + (c[5] & 31);
    fs.crop_left = c[6] % (fs.sensor_width - fs.image_width + 1);
    fs.crop_top = c[7] % (fs.sensor_height - fs.image_height + 1);
    fs.bits_per_sample = c[8] % 17;
    fs.samples_per_pixel = 1 + (c[9] & 3);
    fs.compression = (c[9] >> 2) & 1 ? 1 : 7;
    fs.dng_version = (c[9] >> 3) & 1 ? 0x01000000 : (c[9] >> 4) & 1 ? 0x01010000 : 0;
    fs.fuji_secondary = (c[9] >> 5) & 1;
    fs.fuji_layout = (c[9] >> 6) & 1;
    fs.fuji_diag_width = (c[9] >> 7) ? 1 + c[10] % fs.image_width : 0;
    if (c[11] & 1) {
      fs.cr2_slices[0] = static_cast<uint16_t>(c[11] >> 5);
      fs.cr2_slices[1] = static_cast<uint16_t>(1 + (c[11] >> 1 & 15));
      fs.cr2_slices[2] = static_cast<uint16_t>(1 + c[10] % 32);
    }
    set_text(fs.camera_make, makes[c[12] % std::size(makes)]);
    set_text(fs.camera_model, models[c[13] % std::size(models)]);
    fs.black_level = c[14] & 1 ? c[14] : 0;
    fs.white_level = 4095;
    fs.data_start = static_cast<int>(config_size);
    fs.curve_offset = static_cast<int>(config_size) + c[15] * 4;
    fs.raw_loader = d.loader;
    ctx->in_file = in_stream(std::vector<uint8_t>(data, data + size));
    if (d.prepare) d.prepare(*ctx, c);
    ctx->in_file.seek(fs.data_start, SEEK_SET);
    process_identified(*ctx, "fuzz.raw");
  });
  return 0;
}

} // namespace ortix::fuzz
