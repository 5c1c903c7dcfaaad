// SPDX-License-Identifier: MIT
// The picture writers.  Every multi-byte value is big-endian, whatever the
// host, as the PPM and PSD formats define them.
#include "output/writers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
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

// The batches of a picture's data, written in turn.  Where there are several
// batches and several threads, each batch is written by a thread of its own
// while the next one is made in the other of two buffers, so that making and
// writing overlap; the stream is then written by one thread at a time, in
// order.  The error of a failed write is errno on the calling thread once
// finish() returns, as after a write of its own.
class batch_output {
public:
  batch_output(const context& ctx, std::FILE* out, size_t batch_bytes, size_t batches,
               const char* where)
      : out_(out), overlap_(batches > 1 && worker_count(ctx) > 1) {
    for (size_t i = 0; i < (overlap_ ? 2u : 1u); i++)
      buffers_[i] = alloc_buffer<uint8_t>(ctx, batch_bytes, where);
  }
  batch_output(const batch_output&) = delete;
  batch_output& operator=(const batch_output&) = delete;
  ~batch_output() { wait(); }

  // The buffer the next batch is made in; its previous batch is written.
  uint8_t* buffer() { return buffers_[turn_].data(); }

  // Writes the first bytes of buffer(), and turns to the other buffer.
  void write(size_t bytes) {
    wait();
    const uint8_t* data = buffers_[turn_].data();
    if (overlap_) {
      try {
        writing_ = std::thread([this, data, bytes] { put(data, bytes); });
        turn_ ^= 1;
        return;
      } catch (const std::system_error&) {
        // No thread to be had: this one writes.
      }
    }
    put(data, bytes);
  }

  // Waits for the last write; errno is that of the first that failed.
  void finish() {
    wait();
    if (error_) errno = error_;
  }

private:
  void wait() {
    if (writing_.joinable()) writing_.join();
  }
  void put(const uint8_t* data, size_t bytes) {
    if (std::fwrite(data, 1, bytes, out_) != bytes && !error_) error_ = errno ? errno : EIO;
  }

  std::FILE* out_;
  bool overlap_;
  std::vector<uint8_t> buffers_[2];
  size_t turn_ = 0;
  int error_ = 0;
  std::thread writing_;
};

} // namespace

void write_ppm(const context& ctx, std::FILE* out) {
  const rendered_picture pic(ctx, render_depth::gamma8, "write_ppm()");
  const int64_t height = pic.height();
  std::fprintf(out, "P6\n%lld %lld\n255\n", static_cast<long long>(pic.width()),
               static_cast<long long>(height));
  const size_t row_bytes = pic.row_samples();
  const int64_t batch = batch_rows(ctx, row_bytes, height);
  batch_output output(ctx, out, checked_size(ctx, "write_ppm()", uint64_t(batch), row_bytes),
                      size_t((height + batch - 1) / batch), "write_ppm()");
  for (int64_t first = 0; first < height; first += batch) {
    const int64_t count = std::min(batch, height - first);
    uint8_t* rows = output.buffer();
    make_rows(ctx, pic, first, count, row_bytes,
              [&](int64_t y, size_t at) { pic.row8(y, rows + at); });
    output.write(row_bytes * size_t(count));
  }
  output.finish();
}

void write_ppm16(const context& ctx, std::FILE* out) {
  const rendered_picture pic(ctx, render_depth::linear16, "write_ppm16()");
  const int64_t height = pic.height();
  std::fprintf(out, "P6\n%lld %lld\n%u\n", static_cast<long long>(pic.width()),
               static_cast<long long>(height), pic.white());
  const size_t samples = pic.row_samples();
  const int64_t batch = batch_rows(ctx, samples * 2, height);
  batch_output output(ctx, out, checked_size(ctx, "write_ppm16()", uint64_t(batch), samples * 2),
                      size_t((height + batch - 1) / batch), "write_ppm16()");
  for (int64_t first = 0; first < height; first += batch) {
    const int64_t count = std::min(batch, height - first);
    uint8_t* rows = output.buffer();
    make_rows(ctx, pic, first, count, samples * 2,
              [&](int64_t y, size_t at) { pic.row16_be(y, rows + at); });
    output.write(samples * 2 * size_t(count));
  }
  output.finish();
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
  batch_output output(ctx, out,
                      checked_size(ctx, "write_psd()", uint64_t(samples / 3) * 2, uint64_t(batch)),
                      3 * size_t((height + batch - 1) / batch), "write_psd()");
  for (size_t k = 0; k < 3; k++)
    for (int64_t first = 0; first < height; first += batch) {
      const int64_t count = std::min(batch, height - first);
      uint8_t* plane = output.buffer();
      make_rows(ctx, pic, first, count, samples, [&](int64_t y, size_t at) {
        pic.row16(y, values.data() + at);
        uint8_t* dst = plane + at / 3 * 2;
        for (size_t i = at + k; i < at + samples; i += 3, dst += 2) put_be16(dst, values[i]);
      });
      output.write(samples / 3 * 2 * size_t(count));
    }
  output.finish();
}

} // namespace ortix
