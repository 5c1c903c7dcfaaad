// SPDX-License-Identifier: MIT
#include "core/context.h"

#include <cstdarg>
#include <cstring>
#include <utility>

namespace ortix {

// Resets the per-file state, swaps the input stream for a guard's lifetime and reports failures.
// reset_file_state fills a fresh record, carries the kept fields over and replaces the old one
// whole, so a field added to file_state is reset unless it is copied here. The context constructor
// calls it too, which gives a new context its identity tone curve.
void reset_file_state(file_state& fs) {
  file_state fresh;
  // Fields that identification does not reset keep their values.
  fresh.in_name = std::move(fs.in_name);
  fresh.curve_offset = fs.curve_offset;
  fresh.half_grid = fs.half_grid;
  fresh.grid_width = fs.grid_width;
  fresh.grid_height = fs.grid_height;
  fresh.fuji_layout = fs.fuji_layout;
  fresh.clip_level = fs.clip_level;
  fresh.photometric = fs.photometric;
  fresh.pixels = std::move(fs.pixels);
  fresh.meta_block = std::move(fs.meta_block);
  fresh.flash_flag = fs.flash_flag;
  fresh.exposure_value = fs.exposure_value;
  for (int i = 0; i < 4096; i++) fresh.tone_curve[i] = static_cast<uint16_t>(i);
  fs = std::move(fresh);
}

context::context() {
  reset_file_state(fs);
}

scoped_input::scoped_input(context& ctx, in_stream replacement) : ctx_(ctx), saved_() {
  swap(saved_, ctx_.in_file);
  // saved_ now holds the original, so nested guards unwind in reverse order.
  swap(ctx_.in_file, replacement);
  ctx_.input_replaced++;
}

scoped_input::~scoped_input() {
  ctx_.input_replaced--;
  swap(ctx_.in_file, saved_);
}

void report_failure(context& ctx, message_code code, ...) {
  std::va_list args;
  va_start(args, code);
  const std::string text = message_text_v(code, args) + "\n";
  va_end(args);
  std::fwrite(text.data(), 1, text.size(), ctx.err);
  ctx.failure = code;
}

void set_text(text64& dst, const char* src) {
  // Longer text is cut to 63 characters.
  std::strncpy(dst.data(), src, dst.size() - 1);
  dst[dst.size() - 1] = 0;
}

} // namespace ortix
