// SPDX-License-Identifier: MIT
#include "dng_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>
#include <jxl/encode.h>
#include <libdeflate.h>

#include "ljpeg_encoder.h"
#include "parsers/tiff_fixture.h"

namespace ortix::test {

namespace {

// Copies the bits through memcpy, since reading a float through an integer pointer would break the
// aliasing rules.
uint32_t float_word(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Sign, exponent and the top of the mantissa of a normal float (or zero).
uint32_t narrow_float(float v, int exp_bits, int mant_bits) {
  const uint32_t b = float_word(v);
  const uint32_t sign = b >> 31;
  // Zero is handled first because its exponent field of 0 would fail the range check below; its
  // sign is kept, so -0.0 becomes 0x8000 as a half.
  if ((b & 0x7FFFFFFF) == 0) return sign << (exp_bits + mant_bits);
  // Swaps the bias of 127 for that of the narrow format: 1.0 has the field 127, which becomes 15
  // with 5 exponent bits and 63 with 7.
  const int32_t exponent = int32_t(b >> 23 & 0xFF) - 127 + (1 << (exp_bits - 1)) - 1;
  // Field 0 (subnormals) and the all-ones field (infinity and NaN) are refused, which leaves 1 to
  // 30 for a half.
  if (exponent <= 0 || exponent >= (1 << exp_bits) - 1)
    throw std::runtime_error("value outside the narrow float's normal range");
  // The low mantissa bits are cut off, not rounded: 13 of them for a half, 7 for a 24-bit float.
  return sign << (exp_bits + mant_bits) | uint32_t(exponent) << mant_bits |
         (b & 0x7FFFFF) >> (23 - mant_bits);
}

// The place of a tile or strip in the image and its size, in pixels. A tile keeps its full size at
// the right and bottom edges, so it may reach past the image.
struct piece_shape {
  uint32_t x0, y0, width, rows;
};

// The samples of one piece, zero beyond the image.
std::vector<uint32_t> piece_words(const dng_spec& s, const piece_shape& p) {
  std::vector<uint32_t> out(size_t(p.width) * p.rows * s.samples, 0);
  for (uint32_t r = 0; r < p.rows; r++)
    for (uint32_t c = 0; c < p.width; c++)
      for (uint32_t k = 0; k < s.samples; k++) {
        uint32_t y = p.y0 + r, x = p.x0 + c;
        // Skipping leaves the zero from the vector's construction, which is the padding of an
        // overhanging tile.
        if (y >= s.height || x >= s.width) continue;
        // The source is indexed by the image width and the output by the piece width. The at()
        // calls below throw if the spec holds too few samples.
        size_t from = (size_t(y) * s.width + x) * s.samples + k;
        uint32_t v;
        if (s.sample_format == 3) {
          float f = s.floats.at(from);
          v = s.bits == 16 ? half_bits(f) : s.bits == 24 ? fp24_bits(f) : float_word(f);
        } else {
          v = s.values.at(from);
        }
        out[(size_t(r) * p.width + c) * s.samples + k] = v;
      }
  return out;
}

// How many pixels back the predictor looks. A factor of 2 compares columns of the same colour in a
// 2x2 CFA pattern.
int predictor_factor(uint32_t p) {
  return p == 34892 || p == 34894 ? 2 : p == 34893 || p == 34895 ? 4 : 1;
}

bool float_predictor(uint32_t p) {
  return p == 3 || p == 34894 || p == 34895;
}

// Rows of samples as the file stores them, with the predictor applied.
std::vector<uint8_t> piece_bytes(const dng_spec& s, const piece_shape& p,
                                 std::vector<uint32_t> words) {
  const size_t n = size_t(p.width) * s.samples;
  // The distance to the subtracted sample, counted in samples: 3 channels with a factor of 2 give
  // 6, the same channel two pixels back.
  const size_t stride = size_t(s.samples) * size_t(predictor_factor(s.predictor));
  // Rows are padded to whole bytes: 5 samples of 12 bits are 60 bits and take 8 bytes.
  const size_t row_bytes = (n * s.bits + 7) / 8;
  std::vector<uint8_t> out(row_bytes * p.rows, 0);
  const uint64_t mask = s.bits >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << s.bits) - 1;
  const bool integer_predictor = s.predictor != 1 && !float_predictor(s.predictor);
  for (uint32_t r = 0; r < p.rows; r++) {
    uint32_t* w = words.data() + size_t(r) * n;
    uint8_t* row = out.data() + size_t(r) * row_bytes;
    // Runs from right to left so that w[i - stride] is still the original sample when it is
    // subtracted. The first stride samples stay as they are, and negative differences wrap: 3 - 5
    // at 16 bits is 0xFFFE.
    if (integer_predictor)
      for (size_t i = n; i-- > stride;) w[i] = static_cast<uint32_t>((w[i] - w[i - stride]) & mask);
    if (float_predictor(s.predictor)) {
      // Byte planes, most significant first, then byte differences.
      const size_t width = s.bits / 8;
      // Each plane is n bytes long: at 16 bits, 0x3C00 puts 0x3C at i and 0x00 at n + i.
      for (size_t i = 0; i < n; i++)
        for (size_t b = 0; b < width; b++)
          row[b * n + i] = static_cast<uint8_t>(w[i] >> (8 * (width - 1 - b)));
      // The differences run over the whole row, across the plane boundaries, modulo 256 and again
      // from the right. The stride counts bytes here, as a plane has one byte per sample.
      for (size_t i = row_bytes; i-- > stride;)
        row[i] = static_cast<uint8_t>(row[i] - row[i - stride]);
      // The planes fix the byte order, so little_endian plays no part for these predictors.
      continue;
    }
    if (s.bits % 8 == 0) {
      const size_t width = s.bits / 8;
      for (size_t i = 0; i < n; i++)
        for (size_t b = 0; b < width; b++) {
          uint8_t byte = static_cast<uint8_t>(w[i] >> (8 * b));
          row[i * width + (s.little_endian ? b : width - 1 - b)] = byte;
        }
    } else {
      // Other depths are packed from the most significant bit down, whatever the file's byte
      // order: 0xABC and 0xDEF become AB CD EF. The count restarts for each row, so each row
      // begins on a byte.
      uint64_t bit = 0;
      for (size_t i = 0; i < n; i++)
        for (int k = int(s.bits) - 1; k >= 0; k--, bit++)
          if (w[i] >> k & 1) row[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
    }
  }
  return out;
}

// Gives a zlib stream. The buffer has the library's worst-case size and is cut to the real length
// afterwards; a length of 0 is the library's sign of failure.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& raw) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
  size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  if (!n) throw std::runtime_error("deflate failed");
  out.resize(n);
  return out;
}

// Codes one piece as an 8-bit JPEG, grey or RGB; just the low 8 bits of each word are used.
// libjpeg's standard error handler ends the process on a fatal error, so no status is checked
// here.
std::vector<uint8_t> lossy_jpeg(const dng_spec& s, const piece_shape& p,
                                const std::vector<uint32_t>& words) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = p.width;
  cinfo.image_height = p.rows;
  cinfo.input_components = int(s.samples);
  cinfo.in_color_space = s.samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so that is set before, and they reset the
  // quality, so that is set after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, s.jpeg_quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(p.width) * s.samples);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (size_t i = 0; i < row.size(); i++)
      row[i] = static_cast<uint8_t>(words[cinfo.next_scanline * row.size() + i]);
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&cinfo, &rp, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The memory destination allocated mem and settles its size in jpeg_finish_compress. Destroying
  // the compressor does not release it, hence the copy and the free.
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

// A DCT frame made by the reference codec from a PGM of maxval 2^bits - 1:
// 12-bit samples give an extended sequential (SOF1) frame.
std::vector<uint8_t> reference_jpeg(const dng_spec& s, uint32_t width, uint32_t height,
                                    const std::vector<uint32_t>& words) {
  char dir_template[] = "/tmp/ortix-dng-XXXXXX";
  if (!mkdtemp(dir_template)) throw std::runtime_error("no temporary directory");
  const std::string dir = dir_template, in = dir + "/in.pgm", out = dir + "/out.jpg";
  {
    // The inner scope closes the stream, so the whole file is on disk before the command reads it.
    std::ofstream f(in, std::ios::binary);
    f << "P5\n" << width << " " << height << "\n" << ((1u << s.bits) - 1) << "\n";
    for (uint32_t w : words) {
      // A PGM with a maxval above 255 has two bytes per sample, high byte first.
      if (s.bits > 8) f.put(char(w >> 8));
      f.put(char(w & 255));
    }
  }
  const std::string cmd =
      "jpeg -q " + std::to_string(s.jpeg_quality) + " " + in + " " + out + " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The directory goes before the result is checked, so a failed run leaves nothing behind either.
  std::filesystem::remove_all(dir);
  if (status != 0 || bytes.empty()) throw std::runtime_error("the reference codec failed");
  return bytes;
}

std::vector<uint8_t> jpeg_xl(const dng_spec& s, const piece_shape& p,
                             const std::vector<uint32_t>& words) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = p.width;
  info.ysize = p.rows;
  const bool floating = s.sample_format == 3;
  info.bits_per_sample = floating ? 32 : s.bits;
  info.exponent_bits_per_sample = floating ? 8 : 0;
  info.num_color_channels = s.samples;
  // Lossless coding needs the samples kept in their original colour space; lossy coding may
  // convert them to the codec's own.
  info.uses_original_profile = s.jxl_distance == 0 ? JXL_TRUE : JXL_FALSE;
  // Once a call fails, ok skips the later checked calls, and the single exit below destroys the
  // encoder before it throws.
  bool ok = JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS;
  JxlColorEncoding color;
  JxlColorEncodingSetToLinearSRGB(&color, s.samples == 1);
  ok = ok && JxlEncoderSetColorEncoding(enc, &color) == JXL_ENC_SUCCESS;
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (s.jxl_distance == 0)
    ok = ok && JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS;
  else
    ok = ok && JxlEncoderSetFrameDistance(settings, s.jxl_distance) == JXL_ENC_SUCCESS;
  JxlPixelFormat format = {s.samples, floating ? JXL_TYPE_FLOAT : JXL_TYPE_UINT16,
                           JXL_NATIVE_ENDIAN, 0};
  std::vector<uint16_t> u16;
  std::vector<float> f32;
  if (floating) {
    // Turns the words back into floats, which needs them to be whole 32-bit patterns, as
    // piece_words gives for 32-bit samples.
    for (uint32_t w : words) {
      float f;
      std::memcpy(&f, &w, sizeof f);
      f32.push_back(f);
    }
    ok = ok &&
         JxlEncoderAddImageFrame(settings, &format, f32.data(), f32.size() * 4) == JXL_ENC_SUCCESS;
  } else {
    // The encoder takes the full 16-bit range for any depth.
    const double top = double((1u << s.bits) - 1);
    // Scales with rounding so that the largest sample becomes 65535: at 8 bits, 128 becomes 128 *
    // 257 = 32896.
    for (uint32_t w : words) u16.push_back(static_cast<uint16_t>(w * 65535.0 / top + 0.5));
    ok = ok &&
         JxlEncoderAddImageFrame(settings, &format, u16.data(), u16.size() * 2) == JXL_ENC_SUCCESS;
  }
  // Tells the encoder that no frame follows; without it the output loop could not reach success.
  JxlEncoderCloseInput(enc);
  std::vector<uint8_t> out(4096);
  uint8_t* next = out.data();
  size_t avail = out.size();
  JxlEncoderStatus st = JXL_ENC_NEED_MORE_OUTPUT;
  while (ok && st == JXL_ENC_NEED_MORE_OUTPUT) {
    st = JxlEncoderProcessOutput(enc, &next, &avail);
    if (st == JXL_ENC_NEED_MORE_OUTPUT) {
      // Growing the vector may move it, so the position is kept as an offset and the pointer made
      // anew.
      size_t used = size_t(next - out.data());
      out.resize(out.size() * 2);
      next = out.data() + used;
      avail = out.size() - used;
    }
  }
  JxlEncoderDestroy(enc);
  if (!ok || st != JXL_ENC_SUCCESS) throw std::runtime_error("JPEG XL encoding failed");
  out.resize(size_t(next - out.data()));
  return out;
}

// Cuts the piece out of the image and codes it by the TIFF compression number. Predictors are
// applied just in piece_bytes, so the JPEG and JPEG XL cases ignore them.
std::vector<uint8_t> code_piece(const dng_spec& s, const piece_shape& p) {
  std::vector<uint32_t> words = piece_words(s, p);
  switch (s.compression) {
  case 1:
  case 9: // VC-5 stand-in: plain samples, for the tests of its refusal
    return piece_bytes(s, p, words);
  case 8:
  case 32946:
    return deflate(piece_bytes(s, p, words));
  case 7: {
    // The samples in raster order fill the frame in raster order, whatever
    // its shape.
    const uint32_t width = s.wide_frames ? 2 * p.width : p.width;
    // A 16x16 piece becomes a frame 32 wide and 8 high with the same 256 pixels, so the words need
    // no reordering. An odd row count could not be halved and is refused.
    const uint32_t rows = s.wide_frames ? p.rows / 2 : p.rows;
    if (s.wide_frames && p.rows % 2) throw std::runtime_error("wide frames need even rows");
    // The channels are laid side by side as one grey component, so 3 samples make the frame three
    // times as wide.
    if (s.lossy_frames) return reference_jpeg(s, width * s.samples, rows, words);
    ljpeg_params lp;
    lp.precision = int(s.bits);
    lp.width = int(width);
    lp.height = int(rows);
    lp.components = int(s.samples);
    return encode_ljpeg(lp, std::vector<uint16_t>(words.begin(), words.end()));
  }
  case 34892:
    return lossy_jpeg(s, p, words);
  case 52546:
    return jpeg_xl(s, p, words);
  default:
    throw std::runtime_error("no such compression in the writer");
  }
}

// An 8-bit RGB image of width x height, every byte `shade`.
tiff_ifd rgb_image(uint32_t subfile, uint32_t width, uint32_t height) {
  // Leaves out the strip tags, so that the caller can add its own and the camera names in
  // ascending tag order.
  tiff_ifd d;
  d.u32(254, {subfile}).u32(256, {width}).u32(257, {height}).u16(258, {8, 8, 8});
  d.u16(259, {1}).u16(262, {2});
  return d;
}

} // namespace

uint32_t half_bits(float v) {
  return narrow_float(v, 5, 10);
}

uint32_t fp24_bits(float v) {
  return narrow_float(v, 7, 16);
}

// Codes the pieces first, since their sizes go into the directories, then builds the TIFF
// structure and appends thumbnail, preview and pieces in the order their offsets assume.
dng_file write_dng(const dng_spec& s) {
  dng_file f;
  std::vector<piece_shape> shapes;
  if (s.tile_width) {
    // Tiles go left to right, then down: a 40x30 image in 16x16 tiles has 3 x 2 = 6. With tiles,
    // tile_length must not be 0, or y would never advance.
    for (uint32_t y = 0; y < s.height; y += s.tile_length)
      for (uint32_t x = 0; x < s.width; x += s.tile_width)
        shapes.push_back({x, y, s.tile_width, s.tile_length});
    f.piece_width = s.tile_width, f.piece_rows = s.tile_length;
  } else {
    uint32_t rps = s.rows_per_strip ? s.rows_per_strip : s.height;
    // Strips are trimmed, not padded: 30 rows at 16 per strip give strips of 16 and 14, while
    // piece_rows stays 16.
    for (uint32_t y = 0; y < s.height; y += rps)
      shapes.push_back({0, y, s.width, std::min(rps, s.height - y)});
    f.piece_width = s.width, f.piece_rows = rps;
  }
  for (const piece_shape& p : shapes) f.pieces.push_back(code_piece(s, p));

  // Offsets do not change the size of the structure: lay it out once to
  // learn where the data begins, then again with the real offsets.
  auto build = [&](uint32_t data_at) {
    // The thumbnail takes 4 x 3 x 3 = 36 bytes and the preview 8 x 6 x 3 = 144; the pieces follow
    // without gaps.
    const uint32_t thumb_at = data_at, preview_at = data_at + 36;
    std::vector<uint32_t> offsets, counts;
    uint32_t at = preview_at + 144;
    for (const auto& piece : f.pieces) {
      offsets.push_back(at), counts.push_back(uint32_t(piece.size()));
      at += uint32_t(piece.size());
    }
    tiff_ifd raw;
    raw.u32(254, {0}).u32(256, {s.width}).u32(257, {s.height});
    raw.u16(258, std::vector<uint32_t>(s.samples, s.bits)).u16(259, {s.compression});
    // This 34892 is the photometric value for Linear Raw, unrelated to the compression and
    // predictor of the same number.
    raw.u16(262, {s.samples == 1 ? 32803u : 34892u});
    // The strip tags are split over two conditions to keep the tags ascending around 277.
    if (!s.tile_width) raw.u32(273, offsets);
    raw.u16(277, {s.samples});
    if (!s.tile_width) raw.u32(278, {f.piece_rows}).u32(279, counts);
    raw.u16(284, {1});
    if (s.predictor != 1) raw.u16(317, {s.predictor});
    if (s.tile_width)
      raw.u32(322, {s.tile_width}).u32(323, {s.tile_length}).u32(324, offsets).u32(325, counts);
    if (s.sample_format != 1) raw.u16(339, std::vector<uint32_t>(s.samples, s.sample_format));
    if (s.samples == 1) raw.u16(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    if (s.crop_width)
      raw.rational(50719, {{s.crop_x, 1}, {s.crop_y, 1}})
          .rational(50720, {{s.crop_width, 1}, {s.crop_height, 1}});
    if (s.white_level > 0) {
      // A float level is passed as its bit pattern with the float type; an integer one loses its
      // fraction.
      if (s.sample_format == 3)
        raw.u32(50717, {float_word(float(s.white_level))}, tiff_float);
      else
        raw.u32(50717, {uint32_t(s.white_level)});
    }
    tiff_ifd preview = rgb_image(1, 8, 6);
    preview.u32(273, {preview_at}).u16(277, {3}).u32(279, {144});
    tiff_ifd ifd0 = rgb_image(1, 4, 3);
    if (!s.make.empty()) ifd0.ascii(271, s.make);
    if (!s.model.empty()) ifd0.ascii(272, s.model);
    ifd0.u32(273, {thumb_at}).u16(277, {3});
    // The sub-IFDs are passed by address, so both must live until build_tiff has returned. The raw
    // image comes first.
    ifd0.u32(279, {36}).ascii(305, "Adobe DNG Converter 17.4").ifds(330, {&raw, &preview});
    ifd0.bytes(50706, {1, 7, 0, 0}, tiff_byte);
    if (!s.unique_model.empty()) ifd0.ascii(50708, s.unique_model);
    return build_tiff(ifd0, s.little_endian);
  };
  uint32_t data_at = uint32_t(build(0).size());
  f.bytes = build(data_at);
  // These sizes and their order must match the offsets in build. The two fill values differ, so
  // thumbnail and preview can be told apart.
  f.bytes.resize(data_at + 36, 0x20);
  f.bytes.resize(data_at + 36 + 144, 0xE0);
  for (const auto& piece : f.pieces) f.bytes.insert(f.bytes.end(), piece.begin(), piece.end());
  return f;
}

} // namespace ortix::test
