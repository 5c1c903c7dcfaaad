// SPDX-License-Identifier: MIT
// The whole per-file pipeline from bytes: identification, the decoder, the
// stages and the writer, on a small picture.  The last byte of the input
// chooses the options and the one before it the run's setting (whether the
// flip is set, worker threads), so the stages are fuzzed too.
//
// ORTIX_FUZZ_LARGE=1 in the environment makes a large-picture fuzzer: every
// input of that process may then decode pictures of up to
// max_large_fuzz_cells.  The picture limit belongs to the fuzzer process and
// not to the input: libFuzzer keeps the inputs that reach new code, large
// pictures do, and an input byte choosing them would soon fill the corpus
// with inputs that take a thousand times longer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "output/writers.h"
#include "pipeline/pipeline.h"

namespace ortix::fuzz {

// Largest picture a fuzz run decodes, in cells; a large-picture fuzzer
// allows large ones.
constexpr uint64_t max_fuzz_cells = 1 << 12;
constexpr uint64_t max_large_fuzz_cells = 1 << 20;
// Fixed part of the TIFF walk allowance in a fuzz run: a fuzz input is at
// most 64 KiB, and two passes over it still come on top.
constexpr int64_t max_fuzz_walk_work = 1 << 13;

// Whether this process is a large-picture fuzzer (ORTIX_FUZZ_LARGE=1), read
// once.
inline bool large_fuzzer() {
  static const bool large = [] {
    const char* value = std::getenv("ORTIX_FUZZ_LARGE");
    return value && std::string_view(value) == "1";
  }();
  return large;
}

inline std::FILE* null_stream() {
  static std::FILE* devnull = std::fopen("/dev/null", "w");
  return devnull;
}

// A fresh context for one run with the fuzz limits and messages discarded,
// built in the same memory every time: mapping and clearing a new allocation
// of this size costs more than most runs.
class run_context {
public:
  run_context() : ctx_(new (storage()) context()) {
    ctx_->err = ctx_->out = null_stream();
    ctx_->max_cells = max_fuzz_cells;
    ctx_->max_tiff_walk_work = max_fuzz_walk_work;
    ctx_->worker_threads = 1;
  }
  ~run_context() { ctx_->~context(); }
  run_context(const run_context&) = delete;
  run_context& operator=(const run_context&) = delete;
  context* operator->() const { return ctx_; }
  context& operator*() const { return *ctx_; }

private:
  static void* storage() {
    alignas(context) static unsigned char memory[sizeof(context)];
    return memory;
  }
  context* ctx_;
};

// b: the options byte; setting: the byte before it.  Half of the runs leave
// the flip unset, so that the file's own orientation is used, and a quarter
// run with two to four worker threads (and again with one, to compare).  The
// picture limit is the process's (large_fuzzer).
inline void options_from_bytes(context& ctx, uint8_t b, uint8_t setting) {
  options& o = ctx.opt;
  o.opt_quality = b & 3;
  o.opt_half_size = o.opt_four_color = (b >> 2) & 1;
  o.opt_flip = setting & 1 ? (b >> 3) & 7 : -1;
  o.opt_document = (b >> 6) & 1;
  o.opt_camera_wb = (b >> 7) & 1;
  static const struct {
    file_format format;
    int bits;
  } writers[3] = {{file_format::ppm, 8}, {file_format::ppm, 16}, {file_format::psd, 16}};
  o.opt_format = writers[b % 3].format, o.opt_bits = writers[b % 3].bits;
  ctx.worker_threads = (setting & 6) == 6 ? 2 + (setting >> 3 & 1) + (setting >> 4 & 1) : 1;
  ctx.max_cells = large_fuzzer() ? max_large_fuzz_cells : max_fuzz_cells;
}

inline void options_from_input(context& ctx, const uint8_t* data, size_t size) {
  options_from_bytes(ctx, size ? data[size - 1] : 0, size > 1 ? data[size - 2] : 0);
}

inline bool large_pictures(const context& ctx) {
  return ctx.max_cells > max_fuzz_cells;
}

// Runs body(ctx, one_thread) on a fresh context with the picture written to
// memory.  body sets the context up from the input (one_thread: then with a
// single worker) and processes it.  An input that ran with several worker
// threads runs again with one, and the two pictures must be the same.
template <class Body> void run_checked(Body body) {
  auto once = [&](bool one_thread, int& threads) {
    char* bytes = nullptr;
    size_t length = 0;
    std::FILE* picture = open_memstream(&bytes, &length);
    if (!picture) return std::string();
    {
      run_context ctx;
      ctx->out = picture;
      body(*ctx, one_thread);
      threads = ctx->worker_threads;
    }
    std::fclose(picture);
    std::string result(bytes, length);
    std::free(bytes);
    return result;
  };
  int threads = 1, single = 1;
  std::string picture = once(false, threads);
  if (threads > 1 && once(true, single) != picture) __builtin_trap();
}

inline int fuzz_pipeline(const uint8_t* data, size_t size) {
  run_checked([&](context& ctx, bool one_thread) {
    options_from_input(ctx, data, size);
    if (one_thread) ctx.worker_threads = 1;
    ctx.opt.opt_stdout = 1;
    process_stream(ctx, "fuzz.raw", in_stream(std::vector<uint8_t>(data, data + size)));
  });
  return 0;
}

} // namespace ortix::fuzz
