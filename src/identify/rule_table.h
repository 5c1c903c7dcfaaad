// SPDX-License-Identifier: MIT
// The ordered per-camera rule list, shared by the three sources that hold its
// segments (maker defaults and Canon/Nikon; Fuji, Konica, Minolta, Pentax and
// industrial cameras; Imacon to Nucore, Kodak and Casio).
//
// A rule is a condition on what identification found (make, model, raw row
// width, file size) plus fixed settings, and, where the rule computes
// something or makes an inner choice, a small action that runs after the
// fixed settings.  The first rule whose condition holds applies and ends the
// list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/context.h"
#include "processing/camera_matrix_table.h"

namespace ortix::rules {

// What a condition looks at.
enum class test {
  make_is,         // camera_make equals a (or b)
  make_begins,     // camera_make begins with a
  make_is_nocase,  // camera_make equals a, ignoring letter case
  model_is,        // camera_model equals a (or b)
  model_begins,    // camera_model begins with a (or b)
  file_size_is,    // the file is exactly `number` bytes long
  foveon,          // foveon_flag is set
  canon_raw_width, // make "Canon" and sensor_width listed in `widths`
  kodak_undecided, // make "KODAK" ignoring case, and no decoder chosen yet
};

// A Canon raw row width and the visible area it implies.  For the first
// table the size is given directly; for the second it is what remains of the
// sensor area after the margins.
struct canon_width_row {
  int raw_width;
  int height; // 0: sensor_height - top
  int width;  // 0: raw width - left
  int top;
  int left;
  void (*extra)(context&) = nullptr;
  std::optional<int> white{};
};

struct condition {
  test what;
  const char* a = nullptr;
  const char* b = nullptr;
  int64_t number = 0;
  std::span<const canon_width_row> widths{};
};

constexpr condition make_is(const char* a, const char* b = nullptr) {
  return {test::make_is, a, b};
}
constexpr condition make_begins(const char* a) {
  return {test::make_begins, a};
}
constexpr condition make_is_nocase(const char* a) {
  return {test::make_is_nocase, a};
}
constexpr condition model_is(const char* a, const char* b = nullptr) {
  return {test::model_is, a, b};
}
constexpr condition model_begins(const char* a, const char* b = nullptr) {
  return {test::model_begins, a, b};
}
constexpr condition file_size_is(int64_t n) {
  return {test::file_size_is, nullptr, nullptr, n};
}
constexpr condition foveon_file() {
  return {test::foveon};
}
constexpr condition kodak_without_decoder() {
  return {test::kodak_undecided};
}

// Fixed settings, stored in this order; unset fields are left alone.
// Multipliers: an empty entry keeps its value.
struct settings {
  const char* make = nullptr;
  const char* model = nullptr;
  std::optional<int> data_start{};
  std::optional<int> height{};     // image_height
  std::optional<int> width{};      // image_width
  std::optional<int> raw_height{}; // sensor_height
  std::optional<int> raw_width{};  // sensor_width
  std::optional<int> top{};        // crop_top
  std::optional<int> left{};       // crop_left
  std::optional<uint32_t> pattern{};
  std::optional<int> colors{};
  loader_fn loader = nullptr;
  std::optional<int> white{};
  std::optional<int> black{};
  std::optional<int> orientation{};
  std::optional<uint16_t> byte_order{};
  std::optional<double> pre_mul[4]{};     // assigned to the float field
  std::optional<builtin_matrix> matrix{}; // applied last
  std::optional<double> pixel_aspect{};   // site width / site height
};

using action_fn = void (*)(context&);
// Only the Kodak rule can reject the file: 1 after its message.
using checked_action_fn = int (*)(context&);

struct camera_rule {
  condition when;
  settings set{};
  action_fn then = nullptr;
  checked_action_fn then_checked = nullptr;
};

// The three segments of the list, in order.
std::span<const camera_rule> canon_nikon_rules();
std::span<const camera_rule> fuji_minolta_rules();
std::span<const camera_rule> kodak_misc_rules();

// The maker defaults, applied before the list whatever rule matches later.
void apply_maker_defaults(context& ctx);

bool holds(context& ctx, const condition& c);
void apply_settings(context& ctx, const settings& s);

// Shared helpers for the actions.
int64_t file_size(const context& ctx);
// True when the first 32 bytes of the file hold `text` at `offset`; the
// stream position is kept.
bool head_has(context& ctx, int offset, const char* text);
bool model_is_text(const context& ctx, const char* text);
bool model_begins_with(const context& ctx, const char* text);
// The Minolta daylight multipliers, unless something set them already.
void minolta_multiplier_default(context& ctx);
// Truncates a wide intermediate to the 32-bit field it lands in.
inline int wrap32(int64_t v) {
  return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}
// field += delta with the 32-bit wrap-around, whatever a damaged header put there.
inline void adjust(int& field, int64_t delta) {
  field = wrap32(int64_t{field} + delta);
}
inline void round_up_even(int& field) {
  adjust(field, field & 1);
}

} // namespace ortix::rules
