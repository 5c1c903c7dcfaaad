// SPDX-License-Identifier: MIT
// The engine of the per-camera rules: the maker defaults always apply, then
// the first rule of the ordered list whose condition holds.
#include "identify/rules.h"

#include <cstring>
#include <strings.h>

#include "identify/rule_table.h"
#include "processing/processing.h"

namespace ortix {

namespace rules {

int64_t file_size(const context& ctx) {
  return ctx.in_file.length();
}

// Works with offsets from 0 up to where the text still ends inside the 32 bytes: a four-byte text
// fits at 28 and yields false at 29. The range test comes first so that memcmp stays inside the
// buffer.
bool head_has(context& ctx, int offset, const char* want) {
  // The head is the first 32 bytes of the file; bytes past a shorter file
  // count as zero.
  uint8_t head[32] = {};
  int64_t saved = ctx.in_file.tell();
  ctx.in_file.seek(0, SEEK_SET);
  ctx.in_file.read(head, 1, sizeof head);
  ctx.in_file.seek(saved, SEEK_SET);
  size_t n = std::strlen(want);
  return offset >= 0 && static_cast<size_t>(offset) + n <= sizeof head &&
         std::memcmp(head + offset, want, n) == 0;
}

bool model_is_text(const context& ctx, const char* want) {
  return std::strcmp(text(ctx.fs.camera_model), want) == 0;
}

bool model_begins_with(const context& ctx, const char* want) {
  return std::strncmp(text(ctx.fs.camera_model), want, std::strlen(want)) == 0;
}

void minolta_multiplier_default(context& ctx) {
  float* pre = ctx.fs.pre_mul;
  // Two values of exactly 1 count as not set. A rule that stored its own pair beforehand, such as
  // 1.602 and 1.441, keeps it, and so does a file where just one of the two is 1.
  if (pre[0] == 1 && pre[2] == 1) {
    pre[0] = 1.42;
    pre[2] = 1.25;
  }
}

namespace {
bool equal(const text64& field, const char* a, const char* b) {
  return std::strcmp(text(field), a) == 0 || (b && std::strcmp(text(field), b) == 0);
}
bool begins(const text64& field, const char* a, const char* b) {
  auto starts = [&](const char* p) { return std::strncmp(text(field), p, std::strlen(p)) == 0; };
  return starts(a) || (b && starts(b));
}
} // namespace

bool holds(context& ctx, const condition& c) {
  const file_state& fs = ctx.fs;
  switch (c.what) {
  case test::make_is:
    return equal(fs.camera_make, c.a, c.b);
  case test::make_begins:
    return begins(fs.camera_make, c.a, nullptr);
  case test::make_is_nocase:
    return strcasecmp(text(fs.camera_make), c.a) == 0;
  case test::model_is:
    return equal(fs.camera_model, c.a, c.b);
  case test::model_begins:
    return begins(fs.camera_model, c.a, c.b);
  case test::file_size_is:
    return file_size(ctx) == c.number;
  case test::foveon:
    return fs.foveon_flag == 1;
  case test::canon_raw_width:
    // The width alone does not identify a camera, so another maker's file that is 2144 wide must
    // fall through to the later rules.
    if (std::strcmp(text(fs.camera_make), "Canon") != 0) return false;
    for (const canon_width_row& row : c.widths)
      if (row.raw_width == fs.sensor_width) return true;
    return false;
  case test::kodak_undecided:
    // A Kodak file that already has a decoder does not match here and can still reach the rules
    // further down.
    return strcasecmp(text(fs.camera_make), "KODAK") == 0 && fs.raw_loader == nullptr;
  }
  return false;
}

// Actions call this again with a second set, whose fields then replace those of the rule. An
// optional that holds zero is stored: `.pattern = 0` clears the pattern, while an unset pattern
// keeps it.
void apply_settings(context& ctx, const settings& s) {
  file_state& fs = ctx.fs;
  if (s.make) set_text(fs.camera_make, s.make);
  if (s.model) set_text(fs.camera_model, s.model);
  if (s.data_start) fs.data_start = *s.data_start;
  if (s.height) fs.image_height = *s.height;
  if (s.width) fs.image_width = *s.width;
  if (s.raw_height) fs.sensor_height = *s.raw_height;
  if (s.raw_width) fs.sensor_width = *s.raw_width;
  if (s.top) fs.crop_top = *s.top;
  if (s.left) fs.crop_left = *s.left;
  if (s.pattern) fs.cfa_pattern = *s.pattern;
  if (s.colors) fs.color_count = *s.colors;
  if (s.loader) fs.raw_loader = s.loader;
  if (s.white) fs.white_level = *s.white;
  if (s.black) fs.black_level = *s.black;
  if (s.orientation) fs.orientation = *s.orientation;
  if (s.byte_order) fs.byte_order = *s.byte_order;
  for (size_t c = 0; c < 4; c++)
    if (s.pre_mul[c]) fs.pre_mul[c] = *s.pre_mul[c];
  if (s.matrix) builtin_color_matrix(ctx, *s.matrix);
  if (s.pixel_aspect) fs.pixel_aspect = *s.pixel_aspect;
}

} // namespace rules

// Conditions are tested on the state the maker defaults left. Within the matching rule the action
// runs last, so it sees the fixed settings and may replace them.
int apply_camera_rules(context& ctx, bool* raw_placed) {
  if (raw_placed) *raw_placed = false;
  rules::apply_maker_defaults(ctx);
  for (auto segment :
       {rules::canon_nikon_rules(), rules::fuji_minolta_rules(), rules::kodak_misc_rules()}) {
    for (const rules::camera_rule& rule : segment) {
      if (!rules::holds(ctx, rule.when)) continue;
      rules::apply_settings(ctx, rule.set);
      // Judged from the fixed settings alone, not from what an action stores later. EOS-1D gives
      // offset, raw width and raw height, so the result is true; KD-400Z gives no raw height, so
      // it is false.
      if (raw_placed)
        *raw_placed = rule.set.data_start && rule.set.raw_width && rule.set.raw_height;
      if (rule.then) rule.then(ctx);
      if (rule.then_checked) return rule.then_checked(ctx);
      return 0;
    }
  }
  // No rule matched: the maker defaults and what identification found stand as they are.
  return 0;
}

} // namespace ortix
