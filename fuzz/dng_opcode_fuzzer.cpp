// SPDX-License-Identifier: MIT
// DNG level tags and opcode lists from bytes.  Three shapes of input:
//   a TIFF file ("II" or "MM"): the whole pipeline, DNG stages included;
//   first byte even: a small DNG built around the input, whose extra
//     directory entries (level, crop, color and opcode tags) come from it;
//   first byte odd: an opcode list applied to a small picture directly.
// The last byte chooses the options, as for the other pipeline targets.
#include <cstdlib>

#include "fuzz_pipeline.h"
#include "processing/dng.h"

namespace {

using ortix::fuzz::run_context;

// Tags an entry of the input may carry.
const uint16_t dng_tags[] = {274,   50712, 50713, 50714, 50715, 50716, 50717, 50718, 50719,
                             50720, 50721, 50722, 50723, 50724, 50727, 50728, 50729, 50778,
                             50779, 50829, 50964, 50965, 51008, 51009, 51022};

struct entry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> value;
};

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF), put16(b, v >> 16);
}

entry short_entry(uint16_t tag, std::vector<uint32_t> values) {
  entry e{tag, 3, uint32_t(values.size()), {}};
  for (uint32_t v : values) put16(e.value, v);
  return e;
}
entry long_entry(uint16_t tag, uint32_t value) {
  entry e{tag, 4, 1, {}};
  put32(e.value, value);
  return e;
}

// A little-endian TIFF of one directory, values out of line when they do
// not fit the value field, the raster last.
std::vector<uint8_t> build_dng(const uint8_t* data, size_t size) {
  const uint8_t* c = data;
  const bool linear = c[1] & 1;
  const uint32_t width = 1 + c[2] % 16, height = 1 + c[3] % 16, samples = linear ? 3 : 1;
  std::vector<entry> entries = {long_entry(254, 0),
                                long_entry(256, width),
                                long_entry(257, height),
                                short_entry(258, {16}),
                                short_entry(259, {1}),
                                short_entry(262, {linear ? 34892u : 32803u}),
                                {271, 2, 5, {'F', 'u', 'z', 'z', 0}},
                                {272, 2, 4, {'C', 'a', 'm', 0}},
                                long_entry(273, 0), // patched below
                                short_entry(277, {samples}),
                                {50706, 1, 4, {1, 4, 0, 0}}};
  if (!linear) {
    entries.push_back(short_entry(33421, {2, 2}));
    entries.push_back({33422, 1, 4, {0, 1, 1, 2}});
  }
  // The rest: tag selector, type, 16-bit count, then the value bytes.
  size_t pos = 4;
  while (pos + 4 <= size - 1 && entries.size() < 64) {
    entry e;
    e.tag = dng_tags[c[pos] % std::size(dng_tags)];
    e.type = uint16_t(1 + c[pos + 1] % 12);
    uint32_t count = uint32_t(c[pos + 2]) | uint32_t(c[pos + 3]) << 8;
    pos += 4;
    static const uint32_t sizes[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    size_t bytes = std::min<size_t>(size_t(count) * sizes[e.type], size - 1 - pos);
    e.count = count;
    e.value.assign(c + pos, c + pos + bytes);
    pos += bytes;
    entries.push_back(std::move(e));
  }
  std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const size_t ifd_size = 2 + entries.size() * 12 + 4;
  std::vector<uint8_t> values;
  std::vector<uint8_t> ifd;
  put16(ifd, uint32_t(entries.size()));
  size_t strip_field = 0;
  for (const entry& e : entries) {
    put16(ifd, e.tag), put16(ifd, e.type), put32(ifd, e.count);
    if (e.tag == 273) strip_field = ifd.size();
    if (e.value.size() <= 4) {
      std::vector<uint8_t> field = e.value;
      field.resize(4, 0);
      ifd.insert(ifd.end(), field.begin(), field.end());
    } else {
      put32(ifd, uint32_t(8 + ifd_size + values.size()));
      values.insert(values.end(), e.value.begin(), e.value.end());
    }
  }
  put32(ifd, 0);
  const uint32_t raster = uint32_t(8 + ifd_size + values.size());
  for (int k = 0; k < 4; k++) ifd[strip_field + size_t(k)] = uint8_t(raster >> (8 * k));
  file.insert(file.end(), ifd.begin(), ifd.end());
  file.insert(file.end(), values.begin(), values.end());
  for (uint32_t i = 0; i < width * height * samples; i++) put16(file, (i * 2654435761u) >> 18);
  return file;
}

void apply_list(const uint8_t* data, size_t size) {
  if (size < 10) return;
  run_context ctx;
  const uint8_t* c = data;
  ortix::dng_planes im;
  im.width = 1 + c[1] % 24, im.height = 1 + c[2] % 24, im.planes = 1 + c[3] % 4;
  im.mosaic = c[3] & 8;
  im.top = c[4], im.left = c[5], im.step = 1 + (c[6] & 1);
  im.stage_width = im.left + im.width * im.step + (c[7] & 15);
  im.stage_height = im.top + im.height * im.step + (c[7] >> 4);
  const size_t samples = size_t(im.width) * size_t(im.height) * size_t(im.planes);
  im.data.resize(samples);
  for (size_t i = 0; i < samples; i++) im.data[i] = float((i * 40503u) % 65536) / 65535.0f;
  ortix::dng_apply_opcodes(*ctx, std::span<const uint8_t>(data + 8, size - 8), im);
  // The opcodes change values, never the picture's size.
  if (im.data.size() != samples) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))
    return ortix::fuzz::fuzz_pipeline(data, size);
  if (data[0] & 1) {
    apply_list(data, size);
    return 0;
  }
  if (size < 5) return 0;
  const std::vector<uint8_t> file = build_dng(data, size);
  ortix::fuzz::run_checked([&](ortix::context& ctx, bool one_thread) {
    ortix::fuzz::options_from_input(ctx, data, size);
    if (one_thread) ctx.worker_threads = 1;
    ctx.opt.opt_stdout = 1;
    ortix::process_stream(ctx, "fuzz.dng", ortix::in_stream(file));
  });
  return 0;
}
