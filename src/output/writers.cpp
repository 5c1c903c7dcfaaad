// The picture writers.  Every multi-byte value is big-endian, whatever the
// host, as the PPM and PSD formats define them.
#include "output/writers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/readers.h"
#include "core/workers.h"
#include "output/resample.h"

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

size_t cell_count(const file_state& fs) {
  return size_t(std::max(fs.image_width, 0)) * size_t(std::max(fs.image_height, 0));
}

// The histogram bin below which the brightest 1% of the cells lie (0.5% for
// a Super CCD picture left diagonal, whose corners are empty), taken over
// the three channels and never below bin 32.
int white_point(const context& ctx) {
  const file_state& fs = ctx.fs;
  int perc = int(double(fs.image_width) * fs.image_height * 0.01);
  if (fs.fuji_diag_width) perc /= 2;
  int white = 0;
  for (const auto& channel : ctx.level_histogram) {
    uint64_t total = 0;
    int bin = 8191;
    for (; bin > 32; bin--)
      if ((total += channel[size_t(bin)]) > uint64_t(std::max(perc, 0))) break;
    white = std::max(white, bin);
  }
  return white;
}

// Rows converted at once before they are written: about 4 MB of output, so
// that the threads share large pieces while the buffer stays small against
// the picture.
int batch_rows(const context& ctx, size_t row_bytes, int height) {
  const size_t wanted =
      std::max<size_t>(worker_count(ctx) * 8, (size_t(4) << 20) / std::max<size_t>(row_bytes, 1));
  return int(std::clamp<size_t>(wanted, 1, size_t(std::max(height, 1))));
}

} // namespace

std::vector<uint8_t> output_curve8(context& ctx) {
  const file_state& fs = ctx.fs;
  // A bin holds 8 levels: the level 8 x white / brightness maps to full scale.
  const float scale = 1 / ((float(white_point(ctx)) / ctx.opt.opt_brightness) * 8);
  std::vector<uint8_t> curve(65536);
  // Past full scale every later level is full scale too; the levels are
  // increasing, so the first one at full scale ends the computed part.
  size_t full = curve.size();
  if (scale > 0)
    for (size_t i = 0; i < curve.size(); i++)
      if (float(i) * scale >= 1) {
        full = i;
        break;
      }
  parallel_for(ctx, full, 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++) {
      float r = float(i) * scale;
      if (fs.use_gamma) r = r <= 0.018f ? r * 4.5f : 1.099f * std::pow(r, 0.45f) - 0.099f;
      float v = r * 256;
      curve[i] = !(v > 0) ? 0 : v >= 255 ? 255 : uint8_t(v);
    }
  });
  std::fill(curve.begin() + ptrdiff_t(full), curve.end(), uint8_t(255));
  return curve;
}

void output_row8(const context& ctx, const std::vector<uint8_t>& curve, int y, uint8_t* dst) {
  const file_state& fs = ctx.fs;
  const int width = fs.image_width, xs = fs.x_stretch;
  const pixel4* cell = fs.pixels.data() + size_t(y) * size_t(width);
  const uint8_t* level = curve.data();
  if (xs == 1) {
    for (int x = 0; x < width; x++, cell++, dst += 3) {
      dst[0] = level[(*cell)[0]];
      dst[1] = level[(*cell)[1]];
      dst[2] = level[(*cell)[2]];
    }
    return;
  }
  for (int x = 0; x < width; x++, cell++) {
    const uint8_t rgb[3] = {level[(*cell)[0]], level[(*cell)[1]], level[(*cell)[2]]};
    for (int j = 0; j < xs; j++, dst += 3) std::memcpy(dst, rgb, 3);
  }
}

void output_row16(const context& ctx, int y, uint8_t* dst) {
  const file_state& fs = ctx.fs;
  const int width = fs.image_width;
  const pixel4* cell = fs.pixels.data() + size_t(y) * size_t(width);
  for (int x = 0; x < width; x++, cell++, dst += 6)
    for (int k = 0; k < 3; k++) put_be16(dst + 2 * k, (*cell)[k]);
}

void check_output8_size(context& ctx, const char* where) {
  const file_state& fs = ctx.fs;
  // The magnified picture is bounded like a decoded one, before anything is
  // written: a file's pixel aspect could otherwise ask for terabytes.
  const uint64_t out_width =
      uint64_t(std::max(fs.image_width, 0)) * uint64_t(std::max(fs.x_stretch, 0));
  const uint64_t out_height =
      uint64_t(std::max(fs.image_height, 0)) * uint64_t(std::max(fs.y_stretch, 0));
  if (out_width > ctx.max_cells || out_height > ctx.max_cells ||
      (out_width && out_height > ctx.max_cells / out_width)) {
    char limit[64];
    std::snprintf(limit, sizeof limit, "at most %llu cells per picture",
                  static_cast<unsigned long long>(ctx.max_cells));
    size_limit_exceeded(ctx, where, limit);
  }
  // A stretch of 0 from a damaged file leaves no picture to write.
  if (!out_width || !out_height) {
    std::fprintf(ctx.err, "%s: empty picture (%llu x %llu), nothing written\n", fs.in_name.c_str(),
                 static_cast<unsigned long long>(out_width),
                 static_cast<unsigned long long>(out_height));
    throw abandon_file();
  }
}

void write_ppm(context& ctx, std::FILE* out) {
  file_state& fs = ctx.fs;
  fit_to_site_shape(ctx); // non-square sites: the picture takes its true shape first
  const int width = fs.image_width, height = fs.image_height;
  const int xs = fs.x_stretch, ys = fs.y_stretch;
  check_output8_size(ctx, "write_ppm()");
  std::fprintf(out, "P6\n%lld %lld\n255\n", static_cast<long long>(width) * xs,
               static_cast<long long>(height) * ys);
  const size_t row_bytes = size_t(std::max(width, 0)) * size_t(std::max(xs, 0)) * 3;
  const int batch = batch_rows(ctx, row_bytes, height);
  std::vector<uint8_t> rows =
      alloc_buffer<uint8_t>(ctx, uint64_t(row_bytes) * uint64_t(batch), "write_ppm()");
  const std::vector<uint8_t> curve = output_curve8(ctx);
  for (int first = 0; first < height; first += batch) {
    const int count = std::min(batch, height - first);
    parallel_for(ctx, size_t(count), row_grain(width * xs), [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; i++)
        output_row8(ctx, curve, first + int(i), rows.data() + i * row_bytes);
    });
    for (int i = 0; i < count; i++)
      for (int j = 0; j < ys; j++)
        std::fwrite(rows.data() + size_t(i) * row_bytes, 1, row_bytes, out);
  }
}

void write_ppm16(context& ctx, std::FILE* out) {
  file_state& fs = ctx.fs;
  const int width = fs.image_width, height = fs.image_height;
  if (fs.white_level < 256) fs.white_level = 256;
  // A PPM cannot declare more than 16 bits.
  std::fprintf(out, "P6\n%d %d\n%d\n", width, height, std::min(fs.white_level, 65535));
  const size_t row_bytes = size_t(std::max(width, 0)) * 6;
  const int batch = batch_rows(ctx, row_bytes, height);
  std::vector<uint8_t> rows =
      alloc_buffer<uint8_t>(ctx, uint64_t(row_bytes) * uint64_t(batch), "write_ppm16()");
  for (int first = 0; first < height; first += batch) {
    const int count = std::min(batch, height - first);
    parallel_for(ctx, size_t(count), row_grain(width), [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; i++)
        output_row16(ctx, first + int(i), rows.data() + i * row_bytes);
    });
    std::fwrite(rows.data(), 1, row_bytes * size_t(count), out);
  }
}

void write_psd(context& ctx, std::FILE* out) {
  file_state& fs = ctx.fs;
  uint8_t head[40] = {'8', 'B', 'P', 'S', 0, 1};
  put_be16(head + 12, 3);
  put_be32(head + 14, uint32_t(fs.image_height));
  put_be32(head + 18, uint32_t(fs.image_width));
  put_be16(head + 22, 16);
  put_be16(head + 24, 3);
  std::fwrite(head, 1, sizeof head, out);

  // The three planes one after the other, each converted and written in
  // pieces of about 4 MB.
  const size_t cells = cell_count(fs);
  const size_t batch = std::min<size_t>(std::max<size_t>(cells, 1), size_t(2) << 20);
  std::vector<uint8_t> plane = alloc_buffer<uint8_t>(ctx, uint64_t(batch) * 2, "write_psd()");
  const pixel4* pixels = fs.pixels.data();
  for (size_t k = 0; k < 3; k++)
    for (size_t first = 0; first < cells; first += batch) {
      const size_t count = std::min(batch, cells - first);
      parallel_for(ctx, count, size_t(1) << 16, [&](size_t begin, size_t end) {
        uint8_t* dst = plane.data() + begin * 2;
        for (size_t i = begin; i < end; i++, dst += 2) put_be16(dst, pixels[first + i][k]);
      });
      std::fwrite(plane.data(), 1, count * 2, out);
    }
}

} // namespace ortix
