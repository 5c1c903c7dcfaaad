// SPDX-License-Identifier: MIT
// The picture buffer of a file, and other buffers of its size, zero-filled.
// A large buffer is faulted in by all the worker threads at once, on huge
// pages where the system offers them.  The picture's cells come from fresh
// pages, zeros as the system hands them out, so faulting them in is their
// whole fill; the float buffers are std::vectors, whose own fill then runs
// over memory already mapped.
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "core/readers.h"
#include "core/workers.h"
#include "processing/processing.h"

namespace ortix {

namespace {

constexpr size_t huge_page = size_t(2) << 20;
constexpr size_t small_page = 4096;

// Faults [begin, begin + bytes) in, in pieces of one huge page: one write per
// small page maps it (a whole huge page where it is backed by one).
void fault_in(const context& ctx, uint8_t* begin, size_t bytes) {
  // The whole huge pages inside the range may be backed by huge pages.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + huge_page - 1) & ~(huge_page - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(huge_page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  parallel_for(ctx, bytes, huge_page, [begin](size_t from, size_t to) {
    volatile uint8_t* p = begin;
    for (size_t at = from; at < to; at += small_page) p[at] = 0;
  });
}

// Reserves count values of T, faults them in where they are many, and fills
// them with zeros.
template <class T>
void allocate_zeros(const context& ctx, std::vector<T>& values, uint64_t count, const char* where) {
  checked_size(ctx, where, count, sizeof(T));
  try {
    values.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    out_of_memory(ctx, where);
  }
  const size_t bytes = static_cast<size_t>(count) * sizeof(T);
  if (bytes >= 4 * huge_page) fault_in(ctx, reinterpret_cast<uint8_t*>(values.data()), bytes);
  values.resize(static_cast<size_t>(count));
}

} // namespace

cell_buffer allocate_cells(const context& ctx, uint64_t cells, const char* where) {
  checked_size(ctx, where, cells, sizeof(pixel4));
  cell_buffer buffer;
  try {
    buffer = cell_buffer(static_cast<size_t>(cells));
  } catch (const std::bad_alloc&) {
    out_of_memory(ctx, where);
  }
  // The zeros are there already; the threads only map the pages, a write
  // of a zero to each.
  const size_t bytes = buffer.size() * sizeof(pixel4);
  if (bytes >= 4 * huge_page) fault_in(ctx, reinterpret_cast<uint8_t*>(buffer.data()), bytes);
  return buffer;
}

void allocate_picture(context& ctx, uint64_t cells, const char* where) {
  checked_size(ctx, where, cells, sizeof(pixel4));
  // The previous file's picture goes first, so the two are never held at once.
  ctx.fs.pixels.clear();
  ctx.fs.pixels = allocate_cells(ctx, cells, where);
}

std::vector<float> allocate_floats(const context& ctx, uint64_t count, const char* where) {
  std::vector<float> values;
  allocate_zeros(ctx, values, count, where);
  return values;
}

} // namespace ortix
