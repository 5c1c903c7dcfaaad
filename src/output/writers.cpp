// SPDX-License-Identifier: MIT
// The picture writers.  Every multi-byte value is big-endian, whatever the
// host, as the PPM and PSD formats define them.
#include "output/writers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/readers.h"
#include "core/workers.h"
#include "output/render.h"
#include "output/tiff_writer.h"

namespace ortix {

namespace {

inline void put_be16(uint8_t* dst, unsigned v) {
  dst[0] = uint8_t(v >> 8);
  dst[1] = uint8_t(v);
}

inline void put_be32(uint8_t* dst, uint32_t v) {
  dst[0] = uint8_t(v >> 24);
  dst[1] = uint8_t(v >> 16);
  dst[2] = uint8_t(v >> 8);
  dst[3] = uint8_t(v);
}

// Rows made at once before they are written: about 4 MB of output, so that
// the threads share large pieces while the buffer stays small against the
// picture.
int64_t batch_rows(const context& ctx, size_t row_bytes, int64_t height) {
  const size_t wanted =
      std::max<size_t>(worker_count(ctx) * 8, (size_t(4) << 20) / std::max<size_t>(row_bytes, 1));
  return int64_t(std::clamp<size_t>(wanted, 1, size_t(std::max<int64_t>(height, 1))));
}

// Rows first .. first + count - 1 of the picture, made on the threads.
template <class Row>
void make_rows(const context& ctx, const rendered_picture& pic, int64_t first, int64_t count,
               size_t row_size, Row row) {
  parallel_for(ctx, size_t(count), row_grain(int(std::min<int64_t>(pic.width(), 1 << 30))),
               [&](size_t begin, size_t end) {
                 for (size_t i = begin; i < end; i++) row(first + int64_t(i), i * row_size);
               });
}

} // namespace

void write_ppm(const context& ctx, std::FILE* out) {
  const rendered_picture pic(ctx, render_depth::gamma8, "write_ppm()");
  const int64_t height = pic.height();
  std::fprintf(out, "P6\n%lld %lld\n255\n", static_cast<long long>(pic.width()),
               static_cast<long long>(height));
  const size_t row_bytes = pic.row_samples();
  const int64_t batch = batch_rows(ctx, row_bytes, height);
  std::vector<uint8_t> rows =
      alloc_buffer<uint8_t>(ctx, uint64_t(row_bytes) * uint64_t(batch), "write_ppm()");
  for (int64_t first = 0; first < height; first += batch) {
    const int64_t count = std::min(batch, height - first);
    make_rows(ctx, pic, first, count, row_bytes,
              [&](int64_t y, size_t at) { pic.row8(y, rows.data() + at); });
    std::fwrite(rows.data(), 1, row_bytes * size_t(count), out);
  }
}

void write_ppm16(const context& ctx, std::FILE* out) {
  const rendered_picture pic(ctx, render_depth::linear16, "write_ppm16()");
  const int64_t height = pic.height();
  std::fprintf(out, "P6\n%lld %lld\n%u\n", static_cast<long long>(pic.width()),
               static_cast<long long>(height), pic.white());
  const size_t samples = pic.row_samples();
  const int64_t batch = batch_rows(ctx, samples * 2, height);
  std::vector<uint8_t> rows =
      alloc_buffer<uint8_t>(ctx, uint64_t(samples) * 2 * uint64_t(batch), "write_ppm16()");
  for (int64_t first = 0; first < height; first += batch) {
    const int64_t count = std::min(batch, height - first);
    make_rows(ctx, pic, first, count, samples * 2,
              [&](int64_t y, size_t at) { pic.row16_be(y, rows.data() + at); });
    std::fwrite(rows.data(), 1, samples * 2 * size_t(count), out);
  }
}

void write_psd(const context& ctx, std::FILE* out) {
  const rendered_picture pic(ctx, render_depth::full16, "write_psd()");
  const file_state& fs = ctx.fs;
  // The profile says what the pixels are, as in the TIFF; it goes into the
  // image resources as resource 1039.
  const std::vector<uint8_t> profile = output_profile(fs, true);
  std::vector<uint8_t> resources;
  if (!profile.empty()) {
    const size_t padded = (profile.size() + 1) & ~size_t(1);
    resources.assign(4 + 2 + 2 + 4 + padded, 0);
    std::memcpy(resources.data(), "8BIM", 4);
    put_be16(resources.data() + 4, 1039);
    // An empty name: its length byte, padded to an even size.
    put_be32(resources.data() + 8, uint32_t(profile.size()));
    std::memcpy(resources.data() + 12, profile.data(), profile.size());
  }
  uint8_t head[34] = {'8', 'B', 'P', 'S', 0, 1};
  put_be16(head + 12, 3);
  put_be32(head + 14, uint32_t(pic.height()));
  put_be32(head + 18, uint32_t(pic.width()));
  put_be16(head + 22, 16);
  put_be16(head + 24, 3);
  put_be32(head + 30, uint32_t(resources.size()));
  std::fwrite(head, 1, sizeof head, out);
  if (!resources.empty()) std::fwrite(resources.data(), 1, resources.size(), out);
  // No layers, raw image data.
  const uint8_t tail[6] = {0, 0, 0, 0, 0, 0};
  std::fwrite(tail, 1, sizeof tail, out);

  // The three planes one after the other; each piece of rows is made once
  // for every plane and written in about 4 MB.
  const int64_t height = pic.height();
  const size_t samples = pic.row_samples();
  const int64_t batch = batch_rows(ctx, samples * 2, height);
  std::vector<uint16_t> values =
      alloc_buffer<uint16_t>(ctx, uint64_t(samples) * uint64_t(batch), "write_psd()");
  std::vector<uint8_t> plane =
      alloc_buffer<uint8_t>(ctx, uint64_t(samples / 3) * 2 * uint64_t(batch), "write_psd()");
  for (size_t k = 0; k < 3; k++)
    for (int64_t first = 0; first < height; first += batch) {
      const int64_t count = std::min(batch, height - first);
      make_rows(ctx, pic, first, count, samples, [&](int64_t y, size_t at) {
        pic.row16(y, values.data() + at);
        uint8_t* dst = plane.data() + at / 3 * 2;
        for (size_t i = at + k; i < at + samples; i += 3, dst += 2) put_be16(dst, values[i]);
      });
      std::fwrite(plane.data(), 1, samples / 3 * 2 * size_t(count), out);
    }
}

} // namespace ortix
