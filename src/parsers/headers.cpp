// SPDX-License-Identifier: MIT
// Leaf packet lists, the Phase One directory, the Fuji RAF directory, RIFF
// chunks and the SMaL header.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/limits.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "parsers/parse_util.h"
#include "parsers/parsers.h"
#include "parsers/tiff_internal.h"

namespace ortix {

namespace {

// --- Leaf ------------------------------------------------------------------

bool at_packet_marker(context& ctx) {
  // The eight bytes are consumed whether or not they match, so after a hit the file stands at the
  // packet's name. Only the first five are compared, and the zeroed buffer makes a read cut short
  // by the end of the file fail the test.
  uint8_t mark[8] = {};
  ctx.in_file.read(mark, 1, 8);
  return std::memcmp(mark, "PKTS\0", 5) == 0;
}

// Called with the file at the packet's data, and free to leave it anywhere, since the walker seeks
// for itself afterwards. Packet order matters: once a planes packet above 1 has zeroed the
// pattern, a later rotation packet is ignored because it needs a non-zero one.
void handle_leaf_packet(context& ctx, const std::string& name) {
  file_state& fs = ctx.fs;
  int value = 0;
  if (name == "CaptProf_number_of_planes") {
    if (scan_int(ctx, value) && value > 1) fs.cfa_pattern = 0;
  } else if (name == "CaptProf_raw_data_rotation" && fs.cfa_pattern) {
    // Indexed by quarter turns: 270 / 90 picks entry 3, 0x49494949. An angle between turns rounds
    // down, so 100 picks entry 1.
    static constexpr uint32_t by_quarter_turn[4] = {0x94949494, 0x61616161, 0x16161616, 0x49494949};
    // Only whole turns the back can report; anything else leaves the pattern.
    if (scan_int(ctx, value) && value >= 0 && value < 360)
      fs.cfa_pattern = by_quarter_turn[value / 90];
  } else if (name == "NeutObj_neutrals") {
    // All four numbers must scan before a multiplier is stored, so a broken list changes nothing.
    // The first is the reference for the other three: 1000 500 1000 800 gives 2, 1 and 1.25.
    int n[4];
    for (int& v : n)
      if (!scan_int(ctx, v)) return;
    for (int c = 0; c < 3; c++) fs.camera_mul[c] = static_cast<float>(n[0]) / n[c + 1];
  }
}

// Walks the packets that follow each other from offset, and tries the data of each as a list of
// its own. Data that does not open with the marker ends that inner call at once, so plain values
// cost one short read. The budget is passed by reference and shared by the whole tree, which
// bounds the total work where the depth limit alone would not.
void walk_leaf_packets(context& ctx, int64_t offset, int depth, int& budget) {
  if (depth > limits::max_recursion_depth) return;
  ctx.in_file.seek(offset, SEEK_SET);
  if (!at_packet_marker(ctx)) return;
  do {
    if (--budget < 0) return;
    // Set only after a marker was found, so a file without packets keeps its make empty; a make
    // found earlier is kept.
    if (!ctx.fs.camera_make[0]) set_text(ctx.fs.camera_make, "Leaf");
    char name[41];
    read_chars(ctx, name, sizeof name, 40);
    uint32_t length = read_u32(ctx);
    int64_t data = ctx.in_file.tell();
    handle_leaf_packet(ctx, name);
    walk_leaf_packets(ctx, data, depth + 1, budget);
    // Both the handler and the inner walk have moved the file, so the next packet is found from
    // the saved data position.
    ctx.in_file.seek(data + length, SEEK_SET);
  } while (at_packet_marker(ctx));
}

// --- Phase One -------------------------------------------------------------

void handle_phase_one_entry(context& ctx, uint32_t tag, uint32_t value, int64_t base,
                            int64_t value_word) {
  // The file stands at base + value on entry, so tags whose value is an offset can read their data
  // directly, while the others use the value word itself.
  file_state& fs = ctx.fs;
  const int v = static_cast<int>(value);
  switch (tag) {
  case tag::phase_color_matrix:
    for (int i = 0; i < 9; i++) fs.color_matrix[i / 3][i % 3] = read_float_bits(ctx);
    fs.matrix_ready = 1;
    break;
  case tag::phase_wb:
    for (int c = 0; c < 3; c++) fs.pre_mul[c] = fs.camera_mul[c] = read_float_bits(ctx);
    break;
  case tag::phase_sensor_width:
    fs.sensor_width = v;
    break;
  case tag::phase_sensor_height:
    fs.sensor_height = v;
    break;
  case tag::phase_crop_left:
    fs.crop_left = v;
    break;
  case tag::phase_crop_top:
    fs.crop_top = v;
    break;
  case tag::phase_image_width:
    fs.image_width = v;
    break;
  case tag::phase_image_height:
    fs.image_height = v;
    break;
  case tag::phase_format:
    fs.compression = v;
    break;
  case tag::phase_data_offset:
    // The stored offset counts from the directory's base, not from the start of the file.
    fs.data_start = static_cast<int>(base + value);
    break;
  case tag::phase_curve_offset:
    // Keeps the file position of the value word inside the entry, not the number it holds.
    fs.curve_offset = static_cast<int>(value_word);
    break;
  case tag::phase_model: {
    read_text(ctx, fs.camera_model);
    // Text from " camera" onward is dropped, so "X 10 camera body" becomes "X 10".
    if (char* cut = std::strstr(fs.camera_model.data(), " camera")) *cut = 0;
    break;
  }
  default:
    break;
  }
}

// --- RIFF ------------------------------------------------------------------

void read_idit_date(context& ctx, uint32_t size) {
  // Needs size below 64, which the caller checks, so the terminator falls inside the buffer. The
  // read takes 64 bytes regardless of size and may run into the next chunk; the terminator cuts
  // that part off.
  char date[65] = {};
  ctx.in_file.read(date, 1, 64);
  date[size] = 0;
  char month_name[65] = {};
  int day, hour, minute, second, year;
  // The first word, a weekday, is skipped and not counted, which leaves six fields. "Mon Mar 03
  // 14:05:09 2008" gives month_name "Mar", day 3 and year 2008, stored below as tm_mon 2 and
  // tm_year 108.
  if (std::sscanf(date, "%*s %64s %d %d:%d:%d %d", month_name, &day, &hour, &minute, &second,
                  &year) != 6)
    return;
  static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  while (month < 12 && std::strcmp(month_name, months[month]) != 0) month++;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  int64_t t = utc_seconds(parts);
  // Unlike the EXIF text readers, this replaces a capture time set earlier.
  if (t > 0) ctx.fs.capture_time = static_cast<int32_t>(t);
}

// Reads one chunk at the current position and leaves the file just past it, which lets the loop
// over a list's children call it again and again. The little-endian order it sets stays in force
// after the walk.
void walk_riff_chunk(context& ctx, int depth) {
  ctx.fs.byte_order = 0x4949;
  const int64_t start = ctx.in_file.tell();
  char id[5] = {};
  ctx.in_file.read(id, 1, 4);
  const uint32_t size = read_u32(ctx);
  // Every chunk ends after its header and its data, so the walk always moves
  // forward, whatever the sizes say.
  const int64_t end = start + 8 + size;
  // A list at the depth limit is not entered but passed over whole by the final seek.
  if ((!std::strcmp(id, "RIFF") || !std::strcmp(id, "LIST")) &&
      depth < limits::max_recursion_depth) {
    // The children start after the id, the size and the four-byte list type, 12 bytes in.
    ctx.in_file.seek(start + 12, SEEK_SET);
    while (ctx.in_file.tell() < end) walk_riff_chunk(ctx, depth + 1);
  } else if (!std::strcmp(id, "IDIT") && size < 64) {
    read_idit_date(ctx, size);
  }
  ctx.in_file.seek(end, SEEK_SET);
}

} // namespace

// One budget serves the whole file, nested lists included.
void parse_leaf_mos(context& ctx, int offset) {
  int budget = limits::max_walk_records;
  walk_leaf_packets(ctx, offset, 0, budget);
}

// The shot facts of the EXIF directory of a TIFF structure at the start of
// the file, for a container whose own directory carries none: exposure,
// aperture, speed, focal length and the time taken.  Only facts still unset
// are filled in, and nothing else is read, so the container's geometry and
// names stay as its own directory gave them.
void read_tiff_shot_facts(context& ctx) {
  file_state& fs = ctx.fs;
  uint8_t head[4] = {};
  ctx.in_file.seek(0, SEEK_SET);
  read_bytes(ctx, head, 4);
  const bool intel = !std::memcmp(head, "II*\0", 4);
  if (!intel && std::memcmp(head, "MM\0*", 4)) return;
  // Saved after the signature check, so a file that is not TIFF returns with nothing changed. The
  // caller's order is put back at the end because this structure may use the other one.
  const uint16_t saved_order = fs.byte_order;
  fs.byte_order = intel ? 0x4949 : 0x4D4D;
  uint32_t exif = 0;
  seek_to(ctx, 0, read_u32(ctx));
  for (unsigned i = 0, n = read_u16(ctx);
       i < n && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes); i++) {
    const tiff_entry e = read_tiff_entry(ctx, 0);
    // The pointer is only noted here and followed after the loop, so the walk through this
    // directory is not disturbed.
    if (e.tag == tag::exif_ifd) exif = read_u32(ctx);
    ctx.in_file.seek(e.value_field + 4, SEEK_SET);
  }
  if (exif) {
    seek_to(ctx, 0, exif);
    // Values are gathered in locals first, so a tag that is absent stays 0 and is then passed over
    // by fill.
    float exposure = 0, aperture = 0, iso = 0, focal = 0;
    for (unsigned i = 0, n = read_u16(ctx);
         i < n && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes); i++) {
      const tiff_entry e = read_tiff_entry(ctx, 0);
      if (e.tag == tag::exposure_time) exposure = static_cast<float>(read_rational(ctx));
      if (e.tag == tag::f_number) aperture = static_cast<float>(read_rational(ctx));
      if (e.tag == tag::iso_speed_ratings) iso = read_u16(ctx);
      if (e.tag == tag::focal_length) focal = static_cast<float>(read_rational(ctx));
      if (e.tag == tag::date_time_original)
        read_ascii_timestamp(ctx, time_text::forward); // keeps a time already set
      ctx.in_file.seek(e.value_field + 4, SEEK_SET);
    }
    // Zero means unset on both sides: a field of 0.01 is kept whatever the EXIF directory says,
    // and a value of 0 never fills anything.
    auto fill = [](float& field, float value) {
      if (field == 0 && value > 0) field = value;
    };
    fill(fs.exposure_time, exposure);
    fill(fs.f_number, aperture);
    fill(fs.iso_value, iso);
    fill(fs.focal_length_mm, focal);
  }
  fs.byte_order = saved_order;
}

// Expects the header at base, with every offset in it counted from there. Entries are 16 bytes
// long: the tag, two words that are skipped, and the value.
void parse_phase_one_header(context& ctx, int base) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(base, SEEK_SET);
  // Read before the byte order is known; a mark of four equal bytes reads the same either way, and
  // its low half is then 0x4949 or 0x4D4D.
  fs.byte_order = static_cast<uint16_t>(read_u32(ctx));
  // The low byte is masked off, so it may hold anything.
  if ((read_u32(ctx) & 0xFFFFFF00u) != 0x52617700u) return;
  const uint32_t directory = read_u32(ctx);
  ctx.in_file.seek(int64_t(base) + directory, SEEK_SET);
  uint32_t entries = read_u32(ctx);
  read_u32(ctx);
  for (uint32_t i = 0; i < entries; i++) {
    // Entries past the end of the file read as all ones, which no tag is;
    // stopping there changes nothing and ends absurd entry counts at once.
    if (ctx.in_file.tell() >= ctx.in_file.length()) break;
    uint32_t tag = read_u32(ctx);
    read_u32(ctx);
    read_u32(ctx);
    uint32_t value = read_u32(ctx);
    int64_t next = ctx.in_file.tell();
    ctx.in_file.seek(int64_t(base) + value, SEEK_SET);
    // The value is the last word of the entry, so its own position is four bytes before next.
    handle_phase_one_entry(ctx, tag, value, base, next - 4);
    ctx.in_file.seek(next, SEEK_SET);
  }
  // Chosen after the loop because the format entry may come anywhere in the directory.
  fs.raw_loader = fs.compression < 3 ? phase_one_load_raw : phase_one_load_raw_c;
  set_text(fs.camera_make, "Phase One");
  // IIQ files wrap the directory in a TIFF structure whose EXIF directory
  // records the shot.
  if (base > 0) read_tiff_shot_facts(ctx);
  // A model named by the directory wins. Otherwise the name is built from the image size, and four
  // known sensor heights replace it.
  if (fs.camera_model[0]) return;
  char model[64];
  std::snprintf(model, sizeof model, "%dx%d", fs.image_width, fs.image_height);
  switch (fs.sensor_height) {
  case 2060:
    std::snprintf(model, sizeof model, "LightPhase");
    break;
  case 2682:
    std::snprintf(model, sizeof model, "H 10");
    break;
  case 4128:
    std::snprintf(model, sizeof model, "H 20");
    break;
  case 5488:
    std::snprintf(model, sizeof model, "H 25");
    break;
  default:
    break;
  }
  set_text(fs.camera_model, model);
}

// Each entry is a 16-bit tag, a 16-bit length and that many bytes of data. The length alone
// decides where the next entry starts, so unknown tags are stepped over.
void parse_raf_header(context& ctx, int offset) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(offset, SEEK_SET);
  uint32_t entries = read_u32(ctx);
  // A larger count is taken as a sign that no directory is here, and nothing is changed.
  if (entries > 255) return;
  while (entries--) {
    uint16_t tag = read_u16(ctx);
    uint16_t length = read_u16(ctx);
    int64_t data = ctx.in_file.tell();
    switch (tag) {
    case tag::raf_sensor_size:
      fs.sensor_height = read_u16(ctx);
      fs.sensor_width = read_u16(ctx);
      break;
    case tag::raf_image_size:
      fs.image_height = read_u16(ctx);
      fs.image_width = read_u16(ctx);
      if (fs.image_width == 4284) fs.image_width = 4287;
      break;
    case tag::raf_layout: {
      uint8_t first = 0xFF;
      ctx.in_file.read(&first, 1, 1);
      // Only the top bit counts: 0x80 gives layout 1 and 0x7F gives 0.
      fs.fuji_layout = first >> 7;
      break;
    }
    case tag::raf_wb_grgb: {
      // The words are stored green, red, green, blue, so the first goes to channel 1 and the
      // second to channel 0.
      static constexpr int order[4] = {1, 0, 3, 2};
      for (int c : order) fs.camera_mul[c] = read_u16(ctx);
      break;
    }
    default:
      break;
    }
    ctx.in_file.seek(data + length, SEEK_SET);
  }
  // Done after the loop, since the layout and size entries may come in either order. For layout 1
  // a stored 4000 by 1500 image becomes 2000 wide and 3000 high.
  if (fs.fuji_layout == 1) {
    fs.image_height *= 2;
    fs.image_width /= 2;
  }
}

void parse_riff_chunks(context& ctx) {
  walk_riff_chunk(ctx, 0);
}

// The field positions depend on the version byte at offset + 2: the file size follows at offset +
// 8 in version 6 and at offset + 3 in the others.
void parse_smal_header(context& ctx, int offset, int file_size) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(int64_t(offset) + 2, SEEK_SET);
  fs.byte_order = 0x4949;
  uint8_t version = 0xFF;
  ctx.in_file.read(&version, 1, 1);
  if (version == 6) ctx.in_file.seek(5, SEEK_CUR);
  // The recorded size must equal the real one before geometry or names are touched; only the byte
  // order has changed by then.
  if (read_u32(ctx) != static_cast<uint32_t>(file_size)) return;
  if (version > 6) fs.data_start = static_cast<int>(read_u32(ctx));
  fs.image_height = fs.sensor_height = read_u16(ctx);
  fs.image_width = fs.sensor_width = read_u16(ctx);
  set_text(fs.camera_make, "SMaL");
  char model[64];
  std::snprintf(model, sizeof model, "v%d %dx%d", version, fs.image_width, fs.image_height);
  set_text(fs.camera_model, model);
  // Other versions get their size and name but leave the loader as it was.
  if (version == 6) fs.raw_loader = smal_version6_load_raw;
  if (version == 9) fs.raw_loader = smal_version9_load_raw;
}

} // namespace ortix
