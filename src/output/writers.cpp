// SPDX-License-Identifier: MIT
// The picture writers.  Every multi-byte value is big-endian, whatever the
// host, as the PPM and PSD formats define them.
#include "output/writers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Rows made at once before they are written: about 2 MB of output, so that
// the threads share large pieces while the two buffers stay small against
// the picture.
int64_t batch_rows(const context& ctx, size_t row_bytes, int64_t height) {
  const size_t wanted =
      std::max<size_t>(worker_count(ctx) * 8, (size_t(2) << 20) / std::max<size_t>(row_bytes, 1));
  return int64_t(std::clamp<size_t>(wanted, 1, size_t(std::max<int64_t>(height, 1))));
}

// The memory of the batches being made and written: `count` blocks of
// `bytes`, each written whole before it is read, so none is filled first.
// Blocks of a large picture lie on huge pages of fresh memory where the
// system offers them, so that a few faults map them instead of one per small
// page; small ones come from the heap.
class batch_memory {
public:
  batch_memory(const context& ctx, size_t bytes, size_t count, const char* where) {
    if (bytes >= large_block) {
      stride_ = (bytes + huge_page - 1) & ~(huge_page - 1);
      // One huge page more, so that the blocks can start on a boundary.
      mapped_ = stride_ * count + huge_page;
      void* p =
          ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) {
        mapped_ = 0;
        out_of_memory(ctx, where);
      }
      mapping_ = p;
      const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
      first_ = reinterpret_cast<uint8_t*>(start);
      ::madvise(first_, stride_ * count, MADV_HUGEPAGE);
    } else {
      stride_ = bytes;
      try {
        heap_.reset(new uint8_t[std::max<size_t>(bytes * count, 1)]);
      } catch (const std::bad_alloc&) {
        out_of_memory(ctx, where);
      }
      first_ = heap_.get();
    }
  }
  ~batch_memory() {
    if (mapping_) ::munmap(mapping_, mapped_);
  }
  batch_memory(const batch_memory&) = delete;
  batch_memory& operator=(const batch_memory&) = delete;

  uint8_t* block(size_t i) const { return first_ + i * stride_; }

private:
  static constexpr size_t huge_page = size_t(2) << 20;
  static constexpr size_t large_block = size_t(1) << 20;

  void* mapping_ = nullptr;
  size_t mapped_ = 0;
  std::unique_ptr<uint8_t[]> heap_;
  uint8_t* first_ = nullptr;
  size_t stride_ = 0;
};

// The batches of a picture's data, made on the threads and written in turn.
// Two buffers take turns: while the threads make a batch in one, one of
// them writes the batch before from the other, as one more task of the same
// run, so that making and writing overlap without a thread of their own.
// The stream is written by one thread at a time, the batches in order.  The
// error of a failed write is errno on the calling thread once finish()
// returns, as after a write of its own.
class batch_output {
public:
  batch_output(const context& ctx, std::FILE* out, size_t batch_bytes, size_t batches,
               const char* where)
      : ctx_(ctx), out_(out), two_(batches > 1), memory_(ctx, batch_bytes, two_ ? 2 : 1, where) {}

  // Makes the rows first .. first + count - 1 of the picture into the
  // buffer of this turn, row(y, dst) making row y at dst, while the batch
  // made before is written; the new batch is then the one to write.
  template <class Row>
  void make(const rendered_picture& pic, int64_t first, int64_t count, size_t row_bytes,
            const Row& row) {
    uint8_t* const rows = memory_.block(turn_);
    const size_t n = size_t(count);
    const size_t grain = row_grain(int(std::min<int64_t>(pic.width(), 1 << 30)));
    const size_t pieces = (n + grain - 1) / grain;
    // Task 0 writes the batch before, the others make a piece of rows each.
    auto task = [&](size_t t) {
      if (t == 0) {
        write_pending();
        return;
      }
      const size_t begin = (t - 1) * grain, end = std::min(begin + grain, n);
      for (size_t i = begin; i < end; i++) row(first + int64_t(i), rows + i * row_bytes);
    };
    const size_t threads = std::min(worker_count(ctx_), pieces + 1);
    if (threads <= 1)
      for (size_t t = 0; t <= pieces; t++) task(t);
    else
      pool_of(ctx_).run(pieces + 1, threads - 1, task);
    pending_ = rows;
    pending_bytes_ = n * row_bytes;
    if (two_) turn_ ^= 1;
  }

  // Writes the last batch; errno is that of the first write that failed.
  void finish() {
    write_pending();
    if (error_) errno = error_;
  }

private:
  void write_pending() {
    if (!pending_bytes_) return;
    if (std::fwrite(pending_, 1, pending_bytes_, out_) != pending_bytes_ && !error_)
      error_ = errno ? errno : EIO;
    pending_bytes_ = 0;
  }

  const context& ctx_;
  std::FILE* out_;
  bool two_;
  batch_memory memory_;
  size_t turn_ = 0;
  const uint8_t* pending_ = nullptr;
  size_t pending_bytes_ = 0;
  int error_ = 0;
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
    output.make(pic, first, count, row_bytes, [&](int64_t y, uint8_t* dst) { pic.row8(y, dst); });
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
    output.make(pic, first, count, samples * 2,
                [&](int64_t y, uint8_t* dst) { pic.row16_be(y, dst); });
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
      output.make(pic, first, count, samples / 3 * 2, [&](int64_t y, uint8_t* dst) {
        // The row's own place among the batch's rows of all three samples.
        uint16_t* row = values.data() + size_t(y - first) * samples;
        pic.row16(y, row);
        for (size_t i = k; i < samples; i += 3, dst += 2) put_be16(dst, row[i]);
      });
    }
  output.finish();
}

} // namespace ortix
