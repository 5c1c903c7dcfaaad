// The TIFF walker: the 8-byte header, the chain of image file directories,
// sub-IFDs, the EXIF directory, the DNG tags with their colour step, and the
// enciphered Sony private directory.  It records what it finds in ctx.fs and
// decides nothing about the camera; identification reads the fields after.
//
// Every read goes through the bounded readers.  Offsets past the end of the
// file read the 0xFF filler; nesting is bounded by limits::max_recursion_depth
// and all walks of one file share the work allowance of tiff_spend, so a file
// whose directories point back at each other ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "core/limits.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "parsers/dng_tags.h"
#include "parsers/parsers.h"
#include "parsers/tiff_internal.h"
#include "processing/processing.h"

namespace ortix {

namespace {

bool starts_with(const text64& t, const char* prefix) {
  return std::strncmp(t.data(), prefix, std::strlen(prefix)) == 0;
}
bool equals(const text64& t, const char* s) {
  return std::strcmp(t.data(), s) == 0;
}
bool contains(const text64& t, const char* s) {
  return std::strstr(t.data(), s) != nullptr;
}

// Counts the directories being read inside one another.
class nesting_guard {
public:
  explicit nesting_guard(context& ctx) : ctx_(ctx) { ctx_.ifd_nesting++; }
  ~nesting_guard() { ctx_.ifd_nesting--; }
  nesting_guard(const nesting_guard&) = delete;
  nesting_guard& operator=(const nesting_guard&) = delete;

private:
  context& ctx_;
};

// The working values of one directory: its colour filter pattern and the DNG
// colour tags, which only take effect together at the end of the directory.
struct ifd_work {
  int stop_walk = 0;
  uint8_t pattern[16] = {};
  unsigned pattern_len = 16;
  bool have_pattern = false;
  uint8_t plane[4] = {0, 1, 2, 3};
  double cmatrix[4][3] = {};
  bool have_cmatrix = false;
  double calibration[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double analog_balance[4] = {1, 1, 1, 1};
  double as_shot_neutral[4] = {0, 0, 0, 0};
  double white_xyz[3] = {1, 1, 1};
  uint32_t private_offset = 0;
  uint32_t private_length = 0;
  uint32_t private_key = 0;
  tiff_thumb_work thumb;
};

// The DNG working values hold four colours at most.
int dng_colors(const file_state& fs) {
  return std::clamp(fs.color_count, 0, 4);
}

// Cell i of the 8 x 2 tile takes the plane index of pattern byte i mod length.
void build_cfa_pattern(file_state& fs, const ifd_work& w) {
  uint8_t index[256] = {};
  int n = dng_colors(fs);
  for (int c = 0; c < n; c++) index[w.plane[c]] = static_cast<uint8_t>(c);
  uint32_t pattern = 0;
  for (unsigned i = 0; i < 16; i++)
    pattern |= uint32_t(index[w.pattern[i % w.pattern_len]] & 3) << (2 * i);
  fs.cfa_pattern = pattern;
}

void read_cfa_pattern(context& ctx, ifd_work& w, uint32_t count) {
  file_state& fs = ctx.fs;
  unsigned len = std::min<uint32_t>(count, 16);
  if (len == 0) return; // no cells to repeat
  read_bytes(ctx, w.pattern, len);
  w.pattern_len = len;
  w.have_pattern = true;
  bool seen[256] = {};
  int distinct = 0;
  for (unsigned i = 0; i < len; i++)
    if (!seen[w.pattern[i]]) seen[w.pattern[i]] = true, distinct++;
  // Two bits per cell: a fifth colour cannot be told apart.
  fs.color_count = std::min(distinct, 4);
  auto only = [&](std::initializer_list<int> codes) {
    if (static_cast<int>(codes.size()) != distinct) return false;
    for (int c : codes)
      if (!seen[c]) return false;
    return true;
  };
  if (only({3, 4, 5})) {
    w.plane[0] = 3, w.plane[1] = 4, w.plane[2] = 5;
  } else if (only({1, 3, 4, 5})) {
    w.plane[0] = 5, w.plane[1] = 3, w.plane[2] = 4, w.plane[3] = 1;
  }
  build_cfa_pattern(fs, w);
}

// Bytes that read_tiff_number takes for one value.
int64_t number_size(unsigned type) {
  switch (type) {
  case 1:
  case 6:
    return 1;
  case 3:
  case 8:
    return 2;
  case 4:
  case 9:
  case 11:
    return 4;
  default:
    return 8;
  }
}

// BlackLevel and its deltas add the rounded mean of their values.
void add_black_level(context& ctx, const tiff_entry& e) {
  file_state& fs = ctx.fs;
  if (e.count == 0) return; // no mean to take
  int64_t size = number_size(e.type);
  int64_t here = ctx.in_file.tell(), length = ctx.in_file.length();
  uint64_t in_file = here < length ? static_cast<uint64_t>((length - here + size - 1) / size) : 0;
  uint32_t readable = static_cast<uint32_t>(std::min<uint64_t>(e.count, in_file));
  if (!tiff_spend(ctx, readable)) return;
  double sum = 0;
  uint32_t k = 0;
  for (; k < readable; k++) sum += read_tiff_number(ctx, e.type);
  // The rest lie past the end of the file, where every value reads the same.
  if (k < e.count) sum += static_cast<double>(e.count - k) * read_tiff_number(ctx, e.type);
  fs.black_level = trunc_to_int(sum / e.count + fs.black_level + 0.5);
}

// "Neutral r g b" lines of a camera-profile text give the shot's multipliers.
void read_neutral_lines(context& ctx, uint32_t count) {
  file_state& fs = ctx.fs;
  int64_t here = ctx.in_file.tell(), length = ctx.in_file.length();
  size_t n = here < length ? static_cast<size_t>(std::min<int64_t>(count, length - here)) : 0;
  if (!tiff_spend(ctx, static_cast<int64_t>(n))) return;
  std::vector<char> text;
  try {
    text.assign(n + 1, 0);
  } catch (const std::bad_alloc&) {
    return; // the step is skipped without a message
  }
  ctx.in_file.read(text.data(), 1, n);
  for (size_t i = 0; i < n; i++) {
    if ((i > 0 && text[i - 1] != '\n') || std::strncmp(&text[i], "Neutral ", 8) != 0) continue;
    // The three numbers sit right after the label; a bounded copy keeps the
    // scan from running over the rest of a long text.
    char window[256] = {};
    if (!tiff_spend(ctx, sizeof window)) return;
    std::strncpy(window, &text[i + 8], sizeof window - 1);
    std::sscanf(window, "%f %f %f", &fs.camera_mul[0], &fs.camera_mul[1], &fs.camera_mul[2]);
  }
}

// DefaultScale: a wider than tall site doubles the columns, and so on.
void read_pixel_aspect(context& ctx) {
  file_state& fs = ctx.fs;
  uint32_t a = read_u32(ctx), b = read_u32(ctx), c = read_u32(ctx), d = read_u32(ctx);
  int32_t ad = static_cast<int32_t>(a * d), bc = static_cast<int32_t>(b * c);
  auto quotient = [](int32_t x, int32_t y, int& out) {
    if (y == 0 || (x == INT32_MIN && y == -1)) return; // no defined ratio
    out = x / y;
  };
  // A DNG site whose shape is no whole ratio widens or heightens the picture
  // by its exact aspect, which the 8-bit writer resamples to.
  const uint64_t wide = uint64_t(a) * d, high = uint64_t(b) * c;
  if (fs.dng_version && b && d && wide && high && wide % high && high % wide) {
    fs.pixel_aspect = double(wide) / double(high);
    return;
  }
  if (ad > bc)
    quotient(ad, bc, fs.x_stretch);
  else
    quotient(bc, ad, fs.y_stretch);
}

void read_tone_curve(context& ctx, uint32_t count) {
  file_state& fs = ctx.fs;
  size_t n = std::min<uint32_t>(count, 4096);
  if (n == 0) return; // no last value to repeat
  read_u16_block(ctx, fs.tone_curve.data(), n);
  if (n < 4096) {
    std::fill(fs.tone_curve.begin() + static_cast<ptrdiff_t>(n), fs.tone_curve.end(),
              fs.tone_curve[n - 1]);
    fs.white_level = fs.tone_curve[n - 1];
  }
}

void walk_sub_ifds(context& ctx, const tiff_entry& e, int64_t base, int depth) {
  file_state& fs = ctx.fs;
  uint32_t n = e.count;
  if (n > 2 && fs.dng_version == 0 && equals(fs.camera_make, "Kodak")) n = 2;
  for (uint32_t i = 0; i < n; i++) {
    int64_t list_pos = ctx.in_file.tell();
    seek_to(ctx, base, read_u32(ctx));
    if (parse_ifd(ctx, base, depth + 1)) break;
    ctx.in_file.seek(list_pos + 4, SEEK_SET);
  }
}

// The Sony private directory: an enciphered block whose offsets count from
// the start of the file.  It is deciphered into a stream of its own, read
// with a base that maps those offsets into the block, and the raw file is
// left just after the block.
void parse_sony_private(context& ctx, const ifd_work& w, int depth) {
  int64_t length = ctx.in_file.length();
  // The block holds no more than the file does past its offset.
  uint64_t n = w.private_offset < length
                   ? std::min<uint64_t>(w.private_length, uint64_t(length) - w.private_offset)
                   : 0;
  if (!tiff_spend(ctx, static_cast<int64_t>(n))) return;
  std::vector<uint32_t> words;
  try {
    words.assign((n + 3) / 4, 0);
  } catch (const std::bad_alloc&) {
    return; // the step is skipped without a message
  }
  ctx.in_file.seek(w.private_offset, SEEK_SET);
  ctx.in_file.read(words.data(), 1, n);
  sony_decipher(ctx, words.data(), static_cast<int>(std::min<uint64_t>(n / 4, INT32_MAX)), 1,
                w.private_key);
  const uint8_t* first = reinterpret_cast<const uint8_t*>(words.data());
  scoped_input block(ctx, in_stream(std::vector<uint8_t>(first, first + n)));
  parse_ifd(ctx, -static_cast<int64_t>(w.private_offset), depth);
}

// The DNG colour step, with the working values of one directory.
void apply_dng_color(context& ctx, ifd_work& w) {
  file_state& fs = ctx.fs;
  int n = dng_colors(fs);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) w.calibration[i][j] *= w.analog_balance[i];
  if (w.have_cmatrix && n > 0) {
    double cam_xyz[4][3] = {};
    for (int i = 0; i < n; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < n; k++)
          cam_xyz[i][j] += w.calibration[i][k] * w.cmatrix[k][j] * w.white_xyz[j];
    set_matrix_from_xyz(ctx, cam_xyz);
  }
  if (w.as_shot_neutral[0] != 0)
    for (int c = 0; c < n; c++) fs.pre_mul[c] = static_cast<float>(1 / w.as_shot_neutral[c]);
  if (!w.have_cmatrix)
    for (int c = 0; c < n; c++)
      fs.pre_mul[c] = static_cast<float>(fs.pre_mul[c] / w.calibration[c][c]);
}

void handle_ifd_tag(context& ctx, const tiff_entry& e, int64_t base, int depth, ifd_work& w) {
  file_state& fs = ctx.fs;
  switch (e.tag) {
  case 2:
  case 256:
  case 3:
  case 257: {
    if (e.count != 1 || (depth == 0 && equals(fs.camera_make, "Canon"))) break;
    int v = static_cast<int>(e.type == 3 ? read_u16(ctx) : read_u32(ctx));
    (e.tag == 2 || e.tag == 256 ? fs.sensor_width : fs.sensor_height) = v;
    break;
  }
  case 17:
  case 18:
    if (e.type == 3 && e.count == 1) fs.camera_mul[e.tag == 17 ? 0 : 2] = read_u16(ctx) / 256.0f;
    break;
  case 23: // Panasonic: the speed, kept in the first directory only
    if (depth == 0 && e.type == 3 && e.count == 1 && fs.iso_value == 0)
      fs.iso_value = read_u16(ctx);
    break;
  case 36:
  case 37:
  case 38:
    fs.camera_mul[e.tag - 36] = read_u16(ctx);
    break;
  case 39:
    if (e.count < 50 || fs.camera_mul[0] != 0) break;
    ctx.in_file.seek(12, SEEK_CUR);
    for (int c = 0; c < 3; c++) fs.camera_mul[c] = read_u16(ctx);
    break;
  case 258: {
    unsigned bps = read_u16(ctx);
    fs.fuji_secondary = e.count == 2;
    fs.bits_per_sample = static_cast<int>(bps);
    fs.white_level = static_cast<int>(bps < 32 ? (uint32_t(1) << bps) - 1 : 0xFFFFFFFFu);
    break;
  }
  case 259:
    fs.compression = read_u16(ctx);
    break;
  case 262:
    fs.photometric = read_u16(ctx);
    break;
  case 271:
    read_text_line(ctx, fs.camera_make);
    break;
  case 272:
    read_text_line(ctx, fs.camera_model);
    break;
  case 273:
    fs.data_start = static_cast<int>(read_u32(ctx));
    break;
  case 274:
    fs.orientation = "50132467"[read_u16(ctx) & 7] - '0';
    break;
  case 277:
    fs.samples_per_pixel = read_u16(ctx);
    break;
  case 291:
  case 2317:
  case 50712:
    read_tone_curve(ctx, e.count);
    break;
  case 305: {
    text64 software{};
    read_text_line(ctx, software);
    // A DNG names its camera itself, whichever program wrote the file.
    if (!fs.dng.dng_file && (starts_with(software, "Adobe") || starts_with(software, "Bibble") ||
                             equals(software, "Digital Photo Professional")))
      fs.camera_make[0] = 0;
    break;
  }
  case 306:
    read_ascii_timestamp(ctx, 0);
    break;
  case 324:
    if (depth == 0) {
      fs.data_start = static_cast<int>(read_u32(ctx));
      w.stop_walk = 1;
    } else {
      fs.data_start = static_cast<int>(ctx.in_file.tell());
    }
    break;
  case 330:
    walk_sub_ifds(ctx, e, base, depth);
    break;
  case 29184:
    w.private_offset = read_u32(ctx);
    break;
  case 29185:
    w.private_length = read_u32(ctx);
    break;
  case 29217:
    w.private_key = read_u32(ctx);
    break;
  case 29443: {
    static const int order[4] = {1, 0, 2, 3};
    for (int c : order) fs.camera_mul[c] = read_u16(ctx);
    break;
  }
  case 33405:
    read_text_line(ctx, fs.wb_description);
    break;
  case 33422:
  case 64777:
    read_cfa_pattern(ctx, w, e.count);
    break;
  case 33434:
    fs.exposure_time = static_cast<float>(read_rational(ctx));
    break;
  case 33437:
    fs.f_number = static_cast<float>(read_rational(ctx));
    break;
  case 34310:
    parse_leaf_mos(ctx, static_cast<int>(ctx.in_file.tell()));
    break;
  case 34665:
    seek_to(ctx, base, read_u32(ctx));
    parse_exif_ifd(ctx, base);
    break;
  case 37122:
    fs.compressed_bits_per_pixel = static_cast<int>(read_u32(ctx));
    break;
  case 37386:
    fs.focal_length_mm = static_cast<float>(read_rational(ctx));
    break;
  case 37400:
    fs.matrix_ready = 1;
    for (int r = 0; r < 3; r++) {
      read_rational(ctx); // the row's first value is not used
      for (int c = 0; c < 3; c++) fs.color_matrix[r][c] = static_cast<float>(read_rational(ctx));
    }
    break;
  case 46275:
    set_text(fs.camera_make, "Imacon");
    fs.data_start = static_cast<int>(ctx.in_file.tell());
    fs.sensor_width = 4090;
    fs.sensor_height = static_cast<int>(e.count / 8180);
    w.stop_walk = 1;
    break;
  case 50454:
  case 50455:
    read_neutral_lines(ctx, e.count);
    break;
  case 50706: {
    uint8_t version[4];
    read_bytes(ctx, version, 4);
    for (uint8_t b : version) fs.dng_version = fs.dng_version * 256 + b;
    break;
  }
  case 50710: {
    unsigned n = std::min<uint32_t>(e.count, 4);
    fs.color_count = static_cast<int>(n);
    read_bytes(ctx, w.plane, n);
    // Without a pattern in this directory there are no cells to renumber.
    if (w.have_pattern) build_cfa_pattern(fs, w);
    break;
  }
  case 50711:
    if (read_u16(ctx) == 2) {
      fs.fuji_diag_width = static_cast<int>((int64_t(fs.sensor_width) + 1) / 2);
      fs.cfa_pattern = 0x49494949;
    }
    break;
  case 50714:
  case 50715:
  case 50716:
    add_black_level(ctx, e);
    break;
  case 50717:
    fs.white_level = read_u16(ctx);
    break;
  case 50718:
    read_pixel_aspect(ctx);
    break;
  case 50721:
  case 50722:
    for (int i = 0; i < dng_colors(fs); i++)
      for (int j = 0; j < 3; j++) w.cmatrix[i][j] = read_rational(ctx);
    w.have_cmatrix = true;
    break;
  case 50723:
  case 50724:
    for (int i = 0; i < dng_colors(fs); i++)
      for (int j = 0; j < dng_colors(fs); j++) w.calibration[i][j] = read_rational(ctx);
    break;
  case 50727:
    for (int c = 0; c < dng_colors(fs); c++) w.analog_balance[c] = read_rational(ctx);
    break;
  case 50728:
    for (int c = 0; c < dng_colors(fs); c++) w.as_shot_neutral[c] = read_rational(ctx);
    break;
  case 50729: {
    double x = read_rational(ctx), y = read_rational(ctx);
    w.white_xyz[0] = x, w.white_xyz[1] = y, w.white_xyz[2] = 1 - x - y;
    break;
  }
  case 50740:
    if (fs.dng_version) break;
    seek_to(ctx, base, read_u32(ctx));
    parse_ifd(ctx, base, depth + 1);
    break;
  case 50752:
    read_u16_block(ctx, fs.cr2_slices, 3);
    break;
  case 50829: {
    uint32_t top = read_u32(ctx), left = read_u32(ctx);
    uint32_t bottom = read_u32(ctx), right = read_u32(ctx);
    fs.crop_top = static_cast<int>(top);
    fs.crop_left = static_cast<int>(left);
    fs.image_height = static_cast<int>(bottom - top);
    fs.image_width = static_cast<int>(right - left);
    break;
  }
  case 64772: {
    ctx.in_file.seek(16, SEEK_CUR);
    uint32_t first = read_u32(ctx);
    ctx.in_file.seek(28, SEEK_CUR);
    fs.data_start = static_cast<int>(first + read_u32(ctx));
    fs.raw_loader = bitpacked_12_load_raw;
    break;
  }
  default:
    break;
  }
}

} // namespace

// One value of a numeric field, read as its type says.  The black-level
// tags come as SHORT, LONG or RATIONAL; reading a SHORT or LONG as a
// rational would divide it by the bytes of the next entry.
double read_tiff_number(context& ctx, unsigned type) {
  switch (type) {
  case 1: {
    uint8_t b;
    read_bytes(ctx, &b, 1);
    return b;
  }
  case 3:
    return read_u16(ctx);
  case 4:
    return read_u32(ctx);
  case 6: {
    uint8_t b;
    read_bytes(ctx, &b, 1);
    return static_cast<int8_t>(b);
  }
  case 8:
    return static_cast<int16_t>(read_u16(ctx));
  case 9:
    return static_cast<int32_t>(read_u32(ctx));
  case 11: {
    uint32_t bits = read_u32(ctx);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  case 12: {
    uint64_t first = read_u32(ctx), second = read_u32(ctx);
    uint64_t bits = ctx.fs.byte_order == 0x4949 ? second << 32 | first : first << 32 | second;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  default:
    return read_rational(ctx);
  }
}

bool tiff_spend(context& ctx, int64_t units) {
  int64_t& left = ctx.fs.tiff_work_left;
  if (left < 0) left = ctx.max_tiff_walk_work + 2 * ctx.in_file.length();
  if (units > left) {
    left = 0; // once exhausted, the walks of this file end
    return false;
  }
  left -= units;
  return true;
}

bool entry_in_file(const context& ctx) {
  return ctx.in_file.tell() < ctx.in_file.length();
}

void read_bytes(context& ctx, uint8_t* dst, size_t n) {
  std::memset(dst, 0xFF, n);
  ctx.in_file.read(dst, 1, n);
}

void seek_to(context& ctx, int64_t base, uint32_t offset) {
  ctx.in_file.seek(base + offset, SEEK_SET);
}

void read_text_line(context& ctx, text64& dst) {
  int c = ctx.in_file.getc();
  if (c == EOF) return;
  size_t i = 0;
  for (;;) {
    dst[i++] = static_cast<char>(c);
    if (c == '\n' || i == dst.size() - 1) break;
    c = ctx.in_file.getc();
    if (c == EOF) break;
  }
  dst[i] = 0;
}

tiff_entry read_tiff_entry(context& ctx, int64_t origin) {
  tiff_entry e;
  e.tag = read_u16(ctx);
  e.type = read_u16(ctx);
  e.count = read_u32(ctx);
  e.value_field = ctx.in_file.tell();
  if (uint32_t(e.count * tiff_value_size(e.type)) > 4) seek_to(ctx, origin, read_u32(ctx));
  return e;
}

int parse_ifd(context& ctx, int64_t base, int depth) {
  file_state& fs = ctx.fs;
  if (ctx.ifd_nesting >= limits::max_recursion_depth || !tiff_spend(ctx, 16)) return 1;
  nesting_guard nested(ctx);
  const int64_t start = ctx.in_file.tell();
  // In a DNG, an image other than the raw one keeps its structure to itself
  // and ends no walk below the main chain.
  const bool other_image = dng_other_image(ctx, start);
  unsigned entries = read_u16(ctx);
  if (entries > 512) return 1;
  ifd_work w;
  dng_ifd_tags dng;
  for (unsigned i = 0; i < entries && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes);
       i++) {
    tiff_entry e = read_tiff_entry(ctx, base);
    dng_read_tag(ctx, e, dng);
    if (e.tag >= 50701 && e.tag <= 50799 && !(other_image && depth > 0)) w.stop_walk = 1;
    note_thumbnail_tag(ctx, e, w.thumb);
    if (!dng_skips_entry(ctx, start, e.tag)) {
      record_dng_tag(ctx, e);
      handle_ifd_tag(ctx, e, base, depth, w);
    }
    ctx.in_file.seek(e.value_field + 4, SEEK_SET);
  }
  offer_ifd_thumbnail(ctx, w.thumb, base);
  if (w.private_length) parse_sony_private(ctx, w, depth);
  if (!fs.dng_version && base == 0 && depth == 0 &&
      (contains(fs.camera_make, "Minolta") || contains(fs.camera_make, "MINOLTA")))
    fs.camera_make[0] = 0;
  apply_dng_color(ctx, w);
  dng_end_ifd(ctx, dng, depth, start);
  return w.stop_walk;
}

void parse_exif_ifd(context& ctx, int64_t base) {
  file_state& fs = ctx.fs;
  bool kodak = starts_with(fs.camera_make, "EASTMAN");
  unsigned entries = read_u16(ctx);
  for (unsigned i = 0; i < entries && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes);
       i++) {
    tiff_entry e = read_tiff_entry(ctx, base);
    switch (e.tag) {
    case 33434:
      fs.exposure_time = static_cast<float>(read_rational(ctx));
      break;
    case 33437:
      fs.f_number = static_cast<float>(read_rational(ctx));
      break;
    case 34855:
      fs.iso_value = read_u16(ctx);
      break;
    case 36867:
    case 36868:
      read_ascii_timestamp(ctx, 0);
      break;
    case 37377:
      fs.exposure_time = static_cast<float>(std::pow(2.0, -read_rational(ctx)));
      break;
    case 37378:
      fs.f_number = static_cast<float>(std::pow(2.0, read_rational(ctx) / 2));
      break;
    case 37386:
      fs.focal_length_mm = static_cast<float>(read_rational(ctx));
      break;
    case 37500:
      parse_maker_note(ctx);
      break;
    case 40962:
      if (kodak) fs.sensor_width = static_cast<int>(read_u32(ctx));
      break;
    case 40963:
      if (kodak) fs.sensor_height = static_cast<int>(read_u32(ctx));
      break;
    default:
      break;
    }
    ctx.in_file.seek(e.value_field + 4, SEEK_SET);
  }
}

void parse_tiff_header(context& ctx, int base) {
  file_state& fs = ctx.fs;
  if (fs.tiff_work_left < 0) tiff_spend(ctx, 0);
  ctx.in_file.seek(base, SEEK_SET);
  fs.byte_order = read_u16(ctx);
  if (fs.byte_order != 0x4949 && fs.byte_order != 0x4D4D) return;
  read_u16(ctx); // the magic number is not checked
  find_dng_raw_ifd(ctx, base);
  uint32_t offset = read_u32(ctx);
  for (int n = 0; offset && n < 1000; n++) {
    seek_to(ctx, base, offset);
    if (parse_ifd(ctx, base, 0)) break;
    if (!fs.dng_version && fs.data_start == 8) fs.camera_make[0] = 0;
    offset = read_u32(ctx);
  }
  finish_dng_walk(ctx);
  if (!fs.dng_version && starts_with(fs.camera_make, "Kodak")) {
    seek_to(ctx, base, 12);
    parse_ifd(ctx, base, 2);
  }
}

void read_ascii_timestamp(context& ctx, int reverse) {
  file_state& fs = ctx.fs;
  if (fs.capture_time) return;
  char str[20] = {};
  ctx.in_file.read(str, 1, 19);
  if (reverse) std::reverse(str, str + 19);
  int year, month, day, hour, minute, second;
  if (std::sscanf(str, "%d:%d:%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) < 6)
    return;
  if (year < INT32_MIN + 1900 || month == INT32_MIN) return; // no calendar time
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  time_t seconds = ::timegm(&t);
  // The field holds 32-bit seconds; later times count as unknown.
  if (seconds > 0 && seconds <= INT32_MAX) fs.capture_time = static_cast<int32_t>(seconds);
}

} // namespace ortix
