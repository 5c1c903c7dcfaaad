// SPDX-License-Identifier: MIT
// The DNG decoder for images cut into tiles or strips whose pieces are each
// coded on their own: uncompressed, Deflate (with the integer and
// floating-point predictors), lossless JPEG, lossy JPEG (8-bit baseline
// under its own compression; baseline or extended 12-bit DCT frames under
// the lossless JPEG one) and JPEG XL.  Every
// piece is decoded into a zero-filled buffer of its own size and placed
// through the one DNG pixel store, so a piece that decodes short leaves
// zeros, never stale memory.  A piece that lies outside the file or that its
// codec rejects ends the file with a message.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <span>

#include "core/ljpeg.h"
#include "core/readers.h"
#include "core/workers.h"
#include "decoders/decoders.h"
#include "decoders/dng_codecs.h"
#include "decoders/registry.h"

namespace ortix {

namespace {

[[noreturn]] void beyond_end(context& ctx) {
  std::fprintf(ctx.err, "%s: DNG raw data lies beyond the end of the file\n",
               ctx.fs.in_name.c_str());
  throw abandon_file();
}

// A piece's place and size in the picture.
struct piece {
  size_t index = 0;
  int64_t row = 0, col = 0; // stored position of its first sample
  uint32_t width = 0;       // pixels per row of the piece
  uint32_t rows = 0;        // rows of the piece
  uint32_t rows_needed = 0; // rows that lie inside the raster
};

bool is_float_predictor(int p) {
  return p == 3 || p == 34894 || p == 34895;
}

int predictor_factor(int p) {
  switch (p) {
  case 34892:
  case 34894:
    return 2;
  case 34893:
  case 34895:
    return 4;
  default:
    return 1;
  }
}

// IEEE half and the 24-bit DNG float (sign, 7 exponent bits, 16 mantissa
// bits) as single floats.
float float_from_bits(uint32_t bits, int width) {
  if (width == 32) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  const int mant_bits = width == 16 ? 10 : 16;
  const int exp_bits = width == 16 ? 5 : 7;
  const uint32_t sign = bits >> (width - 1) & 1;
  int32_t exponent = static_cast<int32_t>(bits >> mant_bits & ((1u << exp_bits) - 1));
  uint32_t mantissa = bits & ((1u << mant_bits) - 1);
  const int32_t bias = (1 << (exp_bits - 1)) - 1;
  uint32_t out;
  if (exponent == 0) {
    if (mantissa == 0) {
      out = sign << 31;
    } else {
      // Subnormal: normalise the mantissa.
      while (!(mantissa & (1u << mant_bits))) mantissa <<= 1, exponent--;
      mantissa &= (1u << mant_bits) - 1;
      out = sign << 31 | uint32_t(exponent + 1 - bias + 127) << 23 | mantissa << (23 - mant_bits);
    }
  } else if (exponent == (1 << exp_bits) - 1) {
    out = sign << 31 | 0xFFu << 23 | mantissa << (23 - mant_bits);
  } else {
    out = sign << 31 | uint32_t(exponent - bias + 127) << 23 | mantissa << (23 - mant_bits);
  }
  float f;
  std::memcpy(&f, &out, sizeof f);
  return f;
}

uint16_t scaled_float(float v, double scale) {
  double s = double(v) * scale;
  if (!(s > 0)) return 0; // negative or NaN
  if (s >= 65535) return 65535;
  return static_cast<uint16_t>(std::lround(s));
}

// Reads sample i of a row of packed or whole-byte samples.
uint32_t sample_bits(const uint8_t* row, size_t i, int bits, bool big_endian) {
  if (bits == 8) return row[i];
  if (bits == 16 || bits == 24 || bits == 32) {
    const int n = bits / 8;
    const uint8_t* p = row + i * size_t(n);
    uint32_t v = 0;
    for (int k = 0; k < n; k++) v |= uint32_t(p[big_endian ? k : n - 1 - k]) << (8 * (n - 1 - k));
    return v;
  }
  // Other widths are packed most significant bit first.
  uint64_t bit = uint64_t(i) * uint64_t(bits);
  uint32_t v = 0;
  for (int k = 0; k < bits; k++, bit++) v = v << 1 | (row[bit >> 3] >> (7 - (bit & 7)) & 1);
  return v;
}

void put_sample_bits(uint8_t* row, size_t i, int bits, bool big_endian, uint32_t v) {
  if (bits == 8) {
    row[i] = static_cast<uint8_t>(v);
    return;
  }
  const int n = bits / 8;
  uint8_t* p = row + i * size_t(n);
  for (int k = 0; k < n; k++)
    p[big_endian ? k : n - 1 - k] = static_cast<uint8_t>(v >> (8 * (n - 1 - k)));
}

// The bytes of the first piece, as far as the file holds them.
std::span<const uint8_t> first_piece_bytes(context& ctx) {
  const std::span<const uint8_t> file = ctx.in_file.bytes();
  const dng_image& dng = ctx.fs.dng;
  const uint64_t offset = dng.offsets[0];
  if (offset >= file.size()) return {};
  uint64_t size = file.size() - offset;
  if (!dng.byte_counts.empty()) size = std::min<uint64_t>(size, dng.byte_counts[0]);
  return {file.data() + offset, static_cast<size_t>(size)};
}

class dng_tile_decoder {
public:
  explicit dng_tile_decoder(context& ctx) : ctx_(ctx), fs_(ctx.fs), dng_(ctx.fs.dng), reader_(ctx) {
    spp_ = static_cast<uint32_t>(fs_.samples_per_pixel);
    bits_ = fs_.bits_per_sample;
    floating_ = dng_.sample_format == 3;
    // The first piece tells the kind of JPEG frames the pieces hold.
    if (fs_.compression == 7 && !dng_.offsets.empty())
      dct_ = jpeg_frame_of(first_piece_bytes(ctx)).kind == jpeg_frame_kind::dct;
    const double white = dng_.white_tag > 0 ? dng_.white_tag : 1.0;
    float_scale_ = 65535.0 / white;
  }

  void run() {
    const int64_t width = fs_.sensor_width, height = fs_.sensor_height;
    if (width <= 0 || height <= 0) return;
    uint32_t tw, th;
    if (dng_.tiled) {
      tw = dng_.tile_width, th = dng_.tile_length;
    } else {
      tw = static_cast<uint32_t>(width);
      th = dng_.rows_per_strip ? dng_.rows_per_strip : static_cast<uint32_t>(height);
      th = static_cast<uint32_t>(std::min<int64_t>(th, height));
    }
    // A piece larger than twice the raster each way holds nothing a file
    // needs; its buffer would only be wasted.
    const uint64_t raster = std::max<uint64_t>(uint64_t(width) * uint64_t(height), 1024);
    if (tw == 0 || th == 0 || tw > 2 * std::max<int64_t>(width, 16) ||
        th > 2 * std::max<int64_t>(height, 16) || uint64_t(tw) * th > 4 * raster)
      fail_corrupt();
    if (spp_ < 1 || bits_ < 1 || bits_ > 32) fail_corrupt();
    const uint64_t across = (uint64_t(width) + tw - 1) / tw;
    const uint64_t down = (uint64_t(height) + th - 1) / th;
    if (dng_.offsets.size() < across * down) fail_beyond();
    std::vector<piece> pieces;
    pieces.reserve(size_t(across * down));
    for (uint64_t ty = 0; ty < down; ty++)
      for (uint64_t tx = 0; tx < across; tx++) {
        piece p;
        p.index = size_t(ty * across + tx);
        p.row = int64_t(ty * th), p.col = int64_t(tx * tw);
        p.width = tw, p.rows = th;
        p.rows_needed = static_cast<uint32_t>(std::min<int64_t>(th, height - p.row));
        pieces.push_back(p);
      }
    const size_t threads = std::min(worker_count(ctx_), pieces.size());
    // Pieces decode side by side where each writes cells of its own: the
    // pieces lie apart, but a half-size cell is a 2x2 block, and the Fuji
    // layouts move samples across pieces.  Lossless JPEG pieces share the
    // decoder's reader and are decoded in order.
    // DCT frames are read from the file's bytes and go side by side.
    const bool apart = threads > 1 && (fs_.compression != 7 || dct_) && !fs_.fuji_diag_width &&
                       !fs_.fuji_secondary && (fs_.half_grid == 0 || (tw % 2 == 0 && th % 2 == 0));
    if (!apart) {
      for (const piece& p : pieces) {
        decode_piece(p);
        if (stopped_) return;
      }
      return;
    }
    // The first piece is decoded here: what fails for every piece (the
    // buffers' sizes, the sample layout) is reported for it, as in order.
    decode_piece(pieces[0]);
    std::vector<dng_tile_decoder> workers(threads, *this);
    for (dng_tile_decoder& w : workers) w.quiet_ = true;
    // Pieces after one that failed are not needed: in order, decoding would
    // have ended there.
    std::atomic<size_t> next{1}, first_failed{pieces.size()};
    auto job = [&](dng_tile_decoder& d) {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
        if (i > first_failed.load(std::memory_order_relaxed)) break;
        try {
          d.decode_piece(pieces[i]);
        } catch (const piece_failed&) {
          size_t seen = first_failed.load(std::memory_order_relaxed);
          while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
          }
        }
      }
    };
    run_workers(ctx_, workers, job);
    // The first piece that failed ends the file with its message, as it
    // would have in order: decoded again, it fails the same way.
    if (first_failed < pieces.size()) decode_piece(pieces[first_failed]);
  }

private:
  context& ctx_;
  file_state& fs_;
  const dng_image& dng_;
  // The reader of the lossless JPEG pieces, which goes on from piece to piece.
  bit_reader reader_;
  uint32_t spp_ = 1;
  int bits_ = 16;
  bool floating_ = false;
  bool dct_ = false; // lossy frames under the lossless JPEG compression
  double float_scale_ = 65535;
  std::vector<uint16_t> samples_; // the piece: rows x width x spp samples
  bool stopped_ = false;
  // A piece decoded beside others fails without a message; the message is
  // given when the failure is met again in order.
  bool quiet_ = false;
  struct piece_failed {};

  [[noreturn]] void fail_corrupt() {
    if (quiet_) throw piece_failed{};
    corrupt_tile(ctx_);
  }
  // Not the file's fault: the library that decodes these pieces is not
  // installed.
  [[noreturn]] void jpeg_xl_missing() {
    if (quiet_) throw piece_failed{};
    std::fprintf(ctx_.err, "%s: cannot decode JPEG XL data: %s cannot be loaded\n",
                 ctx_.fs.in_name.c_str(), jpeg_xl_library_name());
    throw abandon_file();
  }
  [[noreturn]] void fail_beyond() {
    if (quiet_) throw piece_failed{};
    beyond_end(ctx_);
  }

  size_t row_samples(const piece& p) const { return size_t(p.width) * spp_; }
  size_t row_bytes(const piece& p) const {
    return static_cast<size_t>((uint64_t(row_samples(p)) * uint64_t(bits_) + 7) / 8);
  }

  // The bytes of a piece inside the file.
  std::span<const uint8_t> piece_bytes(const piece& p, uint64_t fallback_size) {
    const std::span<const uint8_t> file = ctx_.in_file.bytes();
    const uint64_t offset = dng_.offsets[p.index];
    const uint64_t size =
        p.index < dng_.byte_counts.size() ? dng_.byte_counts[p.index] : fallback_size;
    if (offset > file.size() || size > file.size() - offset) fail_beyond();
    return {file.data() + offset, static_cast<size_t>(size)};
  }

  void decode_piece(const piece& p) {
    samples_ = alloc_buffer<uint16_t>(ctx_, uint64_t(p.rows) * row_samples(p), "dng_load_raw()");
    const uint64_t full = uint64_t(p.rows) * row_bytes(p);
    const uint64_t needed = uint64_t(p.rows_needed) * row_bytes(p);
    switch (fs_.compression) {
    case 1: {
      std::span<const uint8_t> data = piece_bytes(p, needed);
      if (data.size() < needed) fail_beyond();
      std::vector<uint8_t> bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(needed));
      unpack(p, bytes, p.rows_needed, fs_.byte_order == 0x4D4D);
      break;
    }
    case 8:
    case 32946: {
      std::span<const uint8_t> data = piece_bytes(p, 0);
      // Deflate expands data at most about 1032 times; a piece that claims
      // more is damaged, and is refused before its buffer is made.
      if (full > uint64_t(data.size()) * 1032 + 1024) fail_corrupt();
      auto bytes = alloc_buffer<uint8_t>(ctx_, full, "dng_load_raw()");
      size_t got = 0;
      if (!inflate_zlib(data, bytes, got) || got < needed) fail_corrupt();
      const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(p.rows, got / row_bytes(p)));
      const bool big_endian = undo_predictor(p, bytes, rows);
      unpack(p, bytes, rows, big_endian);
      break;
    }
    case 7:
      if (dct_) {
        decode_dct_piece(p);
        break;
      }
      decode_lossless_jpeg(p);
      if (stopped_) return;
      break;
    case 34892: {
      std::span<const uint8_t> data = piece_bytes(p, 0);
      if (!decode_lossy_jpeg(data, p.width, p.rows, spp_, samples_)) fail_corrupt();
      break;
    }
    case 52546: {
      std::span<const uint8_t> data = piece_bytes(p, 0);
      const double scale = floating_ ? float_scale_ : 0;
      if (!jpeg_xl_available()) jpeg_xl_missing();
      if (!decode_jpeg_xl(data, p.width, p.rows, spp_, scale, samples_)) fail_corrupt();
      break;
    }
    default:
      fail_corrupt();
    }
    store(p);
  }

  // Returns whether the samples now read big-endian (the float predictor
  // leaves them so).
  bool undo_predictor(const piece& p, std::vector<uint8_t>& bytes, uint32_t rows) {
    const int predictor = dng_.predictor;
    const bool big_endian = fs_.byte_order == 0x4D4D;
    if (predictor == 1) return big_endian;
    const size_t stride = size_t(spp_) * size_t(predictor_factor(predictor));
    const size_t n = row_samples(p), rb = row_bytes(p);
    if (is_float_predictor(predictor)) {
      if (!floating_ || (bits_ != 16 && bits_ != 24 && bits_ != 32)) fail_corrupt();
      // Bytes were differenced across the row, then stored as planes of
      // the most significant bytes first.
      const size_t width = size_t(bits_ / 8);
      std::vector<uint8_t> plane(rb);
      for (uint32_t r = 0; r < rows; r++) {
        uint8_t* row = bytes.data() + size_t(r) * rb;
        for (size_t i = stride; i < rb; i++)
          row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
        std::memcpy(plane.data(), row, rb);
        for (size_t i = 0; i < n; i++)
          for (size_t b = 0; b < width; b++) row[i * width + b] = plane[b * n + i];
      }
      return true;
    }
    if (predictor != 2 && predictor != 34892 && predictor != 34893) fail_corrupt();
    if (floating_ || (bits_ != 8 && bits_ != 16 && bits_ != 32)) fail_corrupt();
    const uint64_t mask = (uint64_t(1) << bits_) - 1;
    for (uint32_t r = 0; r < rows; r++) {
      uint8_t* row = bytes.data() + size_t(r) * rb;
      for (size_t i = stride; i < n; i++) {
        uint64_t v = sample_bits(row, i, bits_, big_endian) +
                     uint64_t(sample_bits(row, i - stride, bits_, big_endian));
        put_sample_bits(row, i, bits_, big_endian, static_cast<uint32_t>(v & mask));
      }
    }
    return big_endian;
  }

  void unpack(const piece& p, const std::vector<uint8_t>& bytes, uint32_t rows, bool big_endian) {
    if (bits_ < 1 || bits_ > 32 || (floating_ && bits_ != 16 && bits_ != 24 && bits_ != 32))
      fail_corrupt();
    const size_t n = row_samples(p), rb = row_bytes(p);
    for (uint32_t r = 0; r < rows && size_t(r + 1) * rb <= bytes.size(); r++) {
      const uint8_t* row = bytes.data() + size_t(r) * rb;
      uint16_t* out = samples_.data() + size_t(r) * n;
      for (size_t i = 0; i < n; i++) {
        uint32_t v = sample_bits(row, i, bits_, big_endian);
        // Integer samples keep their low 16 bits, as elsewhere for DNG.
        out[i] = floating_ ? scaled_float(float_from_bits(v, bits_), float_scale_)
                           : static_cast<uint16_t>(v);
      }
    }
  }

  // Whether a frame of `samples` samples fills the piece: all its rows, or
  // the rows inside the raster (a last strip may be coded short).
  bool frame_fits(const piece& p, uint64_t samples) const {
    const uint64_t n = row_samples(p);
    return samples == uint64_t(p.rows) * n || samples == uint64_t(p.rows_needed) * n;
  }

  void decode_dct_piece(const piece& p) {
    std::span<const uint8_t> data = piece_bytes(p, 0);
    const jpeg_frame f = jpeg_frame_of(data);
    // The frame's samples fill the piece in raster order, whatever its shape.
    if (f.kind != jpeg_frame_kind::dct || !frame_fits(p, f.samples())) fail_corrupt();
    if (!decode_dct_jpeg(data, static_cast<size_t>(f.samples()), samples_)) fail_corrupt();
  }

  void decode_lossless_jpeg(const piece& p) {
    const uint64_t offset = dng_.offsets[p.index];
    if (offset >= uint64_t(ctx_.in_file.length())) fail_beyond();
    ctx_.in_file.seek(static_cast<int64_t>(offset), SEEK_SET);
    huff_pool pool(ctx_);
    jpeg_header jh;
    // As for tiled lossless data, the pieces end quietly at the first one
    // that is no lossless JPEG stream.
    if (!jpeg_start(ctx_, pool, jh)) {
      stopped_ = true;
      return;
    }
    const size_t n = row_samples(p);
    const size_t line = size_t(jh.width) * size_t(jh.components);
    if (line != n && line > 0) {
      // A frame shaped otherwise than its piece (two rows of the piece side
      // by side in one frame line, say): its samples, in raster order, fill
      // the piece in raster order.  Any other count is no such layout.
      const uint64_t samples = uint64_t(line) * uint64_t(std::max(jh.height, 0));
      if (!frame_fits(p, samples) || jh.row_buffer.size() < line) fail_corrupt();
      for (int j = 0; j < jh.height; j++) {
        jpeg_decode_row(reader_, j, jh);
        std::copy_n(jh.row_buffer.begin(), line,
                    samples_.begin() + static_cast<ptrdiff_t>(size_t(j) * line));
      }
      return;
    }
    const uint32_t rows = static_cast<uint32_t>(std::min<int64_t>(jh.height, p.rows));
    for (uint32_t j = 0; j < rows; j++) {
      jpeg_decode_row(reader_, int(j), jh);
      std::copy_n(jh.row_buffer.begin(), std::min({line, n, jh.row_buffer.size()}),
                  samples_.begin() + static_cast<ptrdiff_t>(size_t(j) * n));
    }
  }

  void store(const piece& p) {
    const size_t n = row_samples(p);
    const int64_t cols = std::min<int64_t>(p.width, fs_.sensor_width - p.col);
    for (uint32_t j = 0; j < p.rows_needed; j++) {
      std::span<const uint16_t> row(samples_.data() + size_t(j) * n, n);
      size_t cursor = 0;
      for (int64_t i = 0; i < cols; i++)
        dng_store_pixel(ctx_, int(p.row + j), int(p.col + i), row, cursor);
    }
  }
};

} // namespace

void corrupt_tile(context& ctx) {
  std::fprintf(ctx.err, "%s: corrupt DNG tile\n", ctx.fs.in_name.c_str());
  throw abandon_file();
}

void route_dng_jpeg(context& ctx) {
  file_state& fs = ctx.fs;
  const dng_image& dng = fs.dng;
  if (!fs.dng_version || fs.compression != 7 || dng.offsets.empty()) return;
  if (!decoder_of(fs.raw_loader).dng_lossless_tiles || fs.fuji_secondary || fs.fuji_diag_width)
    return;
  if (fs.sensor_width <= 0 || fs.sensor_height <= 0) return;
  if (dng.planar == 2 && fs.samples_per_pixel > 1) return;
  const jpeg_frame f = jpeg_frame_of(first_piece_bytes(ctx));
  const uint64_t tw = dng.tiled ? dng.tile_width : uint64_t(fs.sensor_width);
  const uint64_t spp = uint64_t(std::max(fs.samples_per_pixel, 1));
  // A lossless frame whose lines are the tile's rows is the lossless tile
  // decoder's, and so is any frame whose samples are not the tile's (it
  // places frames by their own width); a frame of the tile's samples in
  // other lines goes to the piece decoder, which places them in raster
  // order.
  const uint64_t th = dng.tiled ? dng.tile_length : uint64_t(fs.sensor_height);
  const bool reshaped = f.kind == jpeg_frame_kind::lossless && dng.tiled && fs.cfa_pattern &&
                        uint64_t(f.width) * f.components != tw * spp &&
                        f.samples() == tw * th * spp;
  if (f.kind == jpeg_frame_kind::dct || reshaped) fs.raw_loader = dng_load_raw;
}

bool refuse_dng_compression(context& ctx) {
  const file_state& fs = ctx.fs;
  if (!fs.dng_version || fs.compression != 9) return false;
  // VC-5 wavelet tiles (GoPro) have no decoder here; say what the data is.
  std::fprintf(ctx.err, "%s: DNG compression 9 (VC-5 wavelet) is not supported.\n",
               fs.in_name.c_str());
  return true;
}

void dng_load_raw(context& ctx) {
  dng_tile_decoder(ctx).run();
}

void choose_dng_loader(file_state& fs) {
  const dng_image& dng = fs.dng;
  const bool have_pieces = !dng.offsets.empty();
  const bool floating = dng.sample_format == 3;
  switch (fs.compression) {
  case 1:
    // Rows one after another: the plain DNG decoder reads them.
    fs.raw_loader = dng.tiled || floating ? dng_load_raw : adobe_dng_load_raw_nc;
    break;
  case 7:
    // Tiles go through the offset list the walk left at data_start.
    fs.raw_loader = dng.tiled || !have_pieces ? adobe_dng_load_raw_lossless : dng_load_raw;
    break;
  case 8:
  case 32946:
  case 34892:
  case 52546:
    fs.raw_loader = have_pieces ? dng_load_raw : nullptr;
    break;
  default:
    break;
  }
  if (!decoder_of(fs.raw_loader).dng_pieces) return;
  if (dng.planar == 2 && fs.samples_per_pixel > 1) {
    fs.raw_loader = nullptr; // separate planes are not read
    return;
  }
  // An image without width or height has no pieces to place.
  if (fs.sensor_width <= 0 || fs.sensor_height <= 0) {
    fs.raw_loader = nullptr;
    return;
  }
  // Floating-point samples are scaled so that white is the top of 16 bits.
  if (floating) fs.white_level = 65535;
}

} // namespace ortix
