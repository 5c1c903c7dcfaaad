// SPDX-License-Identifier: MIT
// Sequential DCT JPEG (ITU-T T.81 baseline and extended sequential, SOF0 and
// SOF1), Huffman coded, 8- or 12-bit precision, one to four components at
// full resolution, restart markers; the lossy tiles some cameras store under
// the lossless JPEG compression.  The entropy-coded data is read with the
// shared bit cursor and the codes with the shared decoding tables, built here
// without the context's pool so that pieces can be decoded side by side.
//
// Every step is bounded: the samples are counted before anything is
// allocated, each block writes only inside the frame, a code that leaves the
// table or a coefficient past the 64th ends the frame, and the marker walk
// moves forward on every step.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/bits.h"
#include "core/ljpeg.h"
#include "decoders/dng_codecs.h"

namespace ortix {

namespace {

constexpr int max_components = 4;
// The symbol given by the codes no table assigns.
constexpr int32_t no_symbol = 0x1FF;

// The zig-zag order of the coefficients (T.81, figure A.6): natural[k] is
// the position in the 8x8 block of the k-th coefficient coded.
constexpr std::array<uint8_t, 64> natural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The basis of the 8-point inverse DCT: basis[x][u] = C(u)/2 cos((2x+1)u pi/16).
struct idct_basis {
  double m[8][8];
  idct_basis() {
    const double pi = std::acos(-1.0);
    for (int x = 0; x < 8; x++)
      for (int u = 0; u < 8; u++)
        m[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * x + 1) * u * pi / 16);
  }
};

const idct_basis& basis() {
  static const idct_basis b;
  return b;
}

struct huff_table {
  bool defined = false;
  std::shared_ptr<const huff_lookup> lookup;
};

// The decoding table of a DHT table (16 counts, then the symbols): a tree of
// the canonical codes, every branch no code takes ending in no_symbol, and
// the lookup table on its first bits.  nullptr when the counts describe more
// codes than the lengths can hold.
std::shared_ptr<const huff_lookup> make_table(const uint8_t* counts, const uint8_t* symbols) {
  auto h = std::make_shared<huff_lookup>();
  std::vector<huff_lookup::node>& nodes = h->nodes;
  // The codes take a run of the code space from its start, and what is
  // left of it is at most one branch per length: the finished tree has no
  // more than that many leaves besides the codes, and one node fewer inside.
  size_t codes = 0;
  for (int len = 1; len <= 16; len++) codes += counts[len - 1];
  nodes.reserve(2 * (codes + 16));
  nodes.emplace_back();
  uint32_t code = 0;
  size_t next = 0;
  for (int len = 1; len <= 16; len++) {
    for (int i = 0; i < counts[len - 1]; i++, code++) {
      // A code of len bits is all ones or beyond: no room is left.
      if (code >= (uint32_t(1) << len) - 1) return nullptr;
      int32_t at = 0;
      for (int b = len - 1; b >= 0; b--) {
        const int bit = code >> b & 1;
        if (nodes[size_t(at)].branch[bit] < 0) {
          nodes[size_t(at)].branch[bit] = static_cast<int32_t>(nodes.size());
          nodes.emplace_back();
          // Marked as inner until its leaf is set below.
          nodes.back().leaf = -1;
        }
        at = nodes[size_t(at)].branch[bit];
      }
      nodes[size_t(at)].leaf = symbols[next++];
    }
    code <<= 1;
  }
  // Inner nodes get both branches; a missing one ends in no_symbol.
  const size_t made = nodes.size();
  for (size_t i = 0; i < made; i++) {
    huff_lookup::node& n = nodes[i];
    const bool inner = i == 0 || n.leaf < 0;
    if (!inner) continue;
    n.leaf = 0;
    for (int b = 0; b < 2; b++)
      if (nodes[i].branch[b] < 0) {
        const int32_t leaf = static_cast<int32_t>(nodes.size());
        nodes.emplace_back();
        nodes.back().leaf = no_symbol;
        nodes[i].branch[b] = leaf;
      }
  }
  // The table on the first lookup_bits bits, as the lossless decoder has it.
  constexpr int l = huff_lookup::lookup_bits;
  h->new_table();
  struct walk {
    int32_t at;
    int depth;
    uint32_t prefix;
  };
  // Depth first: no more than one node waits per level, besides the one taken.
  std::array<walk, 2 * (huff_lookup::lookup_bits + 1)> todo;
  size_t waiting = 0;
  todo[waiting++] = {0, 0, 0};
  while (waiting) {
    const walk w = todo[--waiting];
    const huff_lookup::node& n = h->nodes[size_t(w.at)];
    if (n.branch[0] < 0) {
      const uint32_t entry = static_cast<uint32_t>(n.leaf) << 8 | static_cast<uint32_t>(w.depth);
      h->fill(size_t(w.prefix) << (l - w.depth), size_t(1) << (l - w.depth), entry);
    } else if (w.depth == l) {
      h->table[w.prefix] = static_cast<uint32_t>(w.at) << 8 | huff_lookup::long_code;
    } else {
      todo[waiting++] = {n.branch[0], w.depth + 1, w.prefix << 1};
      todo[waiting++] = {n.branch[1], w.depth + 1, w.prefix << 1 | 1};
    }
  }
  return h;
}

struct component {
  int id = 0;
  int quant = 0;
  int dc_table = 0, ac_table = 0;
  int32_t dc_pred = 0;
};

// One frame being decoded.
class dct_decoder {
public:
  dct_decoder(std::span<const uint8_t> data, size_t wanted, std::vector<uint16_t>& out)
      : data_(data), wanted_(wanted), out_(out) {}

  bool run() {
    if (data_.size() < 4 || data_[0] != 0xFF || data_[1] != 0xD8) return false;
    pos_ = 2;
    bool scanned = false;
    for (;;) {
      const int marker = next_marker();
      if (marker < 0) return scanned; // the data ends without an end of image
      if (marker == 0xD9) return scanned;
      if (marker >= 0xD0 && marker <= 0xD7) continue; // a stray restart
      if (pos_ + 2 > data_.size()) return false;
      const size_t length = size_t(data_[pos_]) << 8 | data_[pos_ + 1];
      if (length < 2 || length > data_.size() - pos_) return false;
      const uint8_t* seg = data_.data() + pos_ + 2;
      const size_t n = length - 2;
      pos_ += length;
      switch (marker) {
      case 0xC0:
      case 0xC1:
        if (framed_ || !read_frame(seg, n)) return false;
        break;
      case 0xC4:
        if (!read_huffman(seg, n)) return false;
        break;
      case 0xDB:
        if (!read_quant(seg, n)) return false;
        break;
      case 0xDD:
        if (n < 2) return false;
        restart_interval_ = seg[0] << 8 | seg[1];
        break;
      case 0xDA:
        if (!framed_ || !read_scan(seg, n)) return false;
        scanned = true;
        break;
      default:
        // Any other frame (progressive, lossless, arithmetic, hierarchical)
        // is not this decoder's; application and comment segments are
        // skipped.
        if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8) ||
            marker == 0xDE)
          return false;
        break;
      }
    }
  }

private:
  std::span<const uint8_t> data_;
  size_t wanted_;
  std::vector<uint16_t>& out_;
  size_t pos_ = 0;
  bool framed_ = false;
  int precision_ = 8;
  uint32_t width_ = 0, height_ = 0;
  int ncomp_ = 0;
  std::array<component, max_components> comp_{};
  std::array<std::array<uint16_t, 64>, 4> quant_{}; // in zig-zag order
  std::array<bool, 4> quant_defined_{};
  std::array<huff_table, 4> dc_{}, ac_{};
  int restart_interval_ = 0;

  // The next marker at or after pos_ (fill bytes skipped); -1 at the end.
  int next_marker() {
    while (pos_ + 1 < data_.size()) {
      if (data_[pos_] == 0xFF && data_[pos_ + 1] != 0xFF && data_[pos_ + 1] != 0) {
        const int m = data_[pos_ + 1];
        pos_ += 2;
        return m;
      }
      pos_++;
    }
    pos_ = data_.size();
    return -1;
  }

  bool read_frame(const uint8_t* s, size_t n) {
    if (n < 6) return false;
    precision_ = s[0];
    height_ = uint32_t(s[1]) << 8 | s[2];
    width_ = uint32_t(s[3]) << 8 | s[4];
    ncomp_ = s[5];
    if ((precision_ != 8 && precision_ != 12) || width_ == 0 || height_ == 0 || ncomp_ < 1 ||
        ncomp_ > max_components || n < 6 + 3 * size_t(ncomp_))
      return false;
    // The frame's samples, in raster order, must be the samples wanted.
    if (uint64_t(width_) * height_ * uint64_t(ncomp_) != wanted_ || out_.size() < wanted_)
      return false;
    for (int c = 0; c < ncomp_; c++) {
      const uint8_t* p = s + 6 + 3 * c;
      comp_[size_t(c)].id = p[0];
      // Raw samples are never subsampled: with more than one component,
      // each must be at full resolution.
      if (ncomp_ > 1 && p[1] != 0x11) return false;
      if (p[2] > 3) return false;
      comp_[size_t(c)].quant = p[2];
    }
    framed_ = true;
    return true;
  }

  bool read_huffman(const uint8_t* s, size_t n) {
    size_t at = 0;
    while (at < n) {
      if (n - at < 17) return false;
      const int kind = s[at] >> 4, slot = s[at] & 15;
      if (kind > 1 || slot > 3) return false;
      const uint8_t* counts = s + at + 1;
      size_t total = 0;
      for (int i = 0; i < 16; i++) total += counts[i];
      if (total > 256 || n - at - 17 < total) return false;
      auto lookup = make_table(counts, s + at + 17);
      if (!lookup) return false;
      huff_table& t = kind == 0 ? dc_[size_t(slot)] : ac_[size_t(slot)];
      t.defined = true;
      t.lookup = std::move(lookup);
      at += 17 + total;
    }
    return true;
  }

  bool read_quant(const uint8_t* s, size_t n) {
    size_t at = 0;
    while (at < n) {
      const int wide = s[at] >> 4, slot = s[at] & 15;
      if (wide > 1 || slot > 3) return false;
      const size_t bytes = wide ? 128 : 64;
      if (n - at - 1 < bytes) return false;
      for (size_t k = 0; k < 64; k++)
        quant_[size_t(slot)][k] =
            wide ? uint16_t(s[at + 1 + 2 * k] << 8 | s[at + 2 + 2 * k]) : s[at + 1 + k];
      quant_defined_[size_t(slot)] = true;
      at += 1 + bytes;
    }
    return true;
  }

  bool read_scan(const uint8_t* s, size_t n) {
    if (n < 1) return false;
    const int count = s[0];
    if (count < 1 || count > ncomp_ || n < 1 + 2 * size_t(count) + 3) return false;
    std::array<int, max_components> in_scan{};
    for (int i = 0; i < count; i++) {
      const int id = s[1 + 2 * i];
      int c = 0;
      while (c < ncomp_ && comp_[size_t(c)].id != id) c++;
      if (c == ncomp_) return false;
      for (int j = 0; j < i; j++)
        if (in_scan[size_t(j)] == c) return false;
      in_scan[size_t(i)] = c;
      component& k = comp_[size_t(c)];
      k.dc_table = s[2 + 2 * i] >> 4;
      k.ac_table = s[2 + 2 * i] & 15;
      if (k.dc_table > 3 || k.ac_table > 3 || !dc_[size_t(k.dc_table)].defined ||
          !ac_[size_t(k.ac_table)].defined || !quant_defined_[size_t(k.quant)])
        return false;
      k.dc_pred = 0;
    }
    const uint8_t* sel = s + 1 + 2 * count;
    // Sequential frames code the whole band, all bits at once.
    if (sel[0] != 0 || sel[1] != 63 || sel[2] != 0) return false;
    return decode_scan(std::span<const int>(in_scan.data(), size_t(count)));
  }

  // The value of a coefficient of `size` bits (T.81, F.2.2.1).
  static int32_t extend(uint32_t bits, int size) {
    if (size == 0) return 0;
    const int32_t v = static_cast<int32_t>(bits);
    return v < (int32_t(1) << (size - 1)) ? v - (int32_t(1) << size) + 1 : v;
  }

  bool decode_block(bit_cursor& cur, component& k, std::array<double, 64>& coef) {
    coef.fill(0);
    const std::array<uint16_t, 64>& q = quant_[size_t(k.quant)];
    const int32_t t = dc_[size_t(k.dc_table)].lookup->decode(cur);
    // Differences of 12-bit samples take up to 15 bits, of 8-bit ones 11.
    if (t > (precision_ == 8 ? 11 : 15)) return false;
    const int32_t diff = extend(cur.bits(t), t);
    k.dc_pred =
        static_cast<int32_t>(static_cast<uint32_t>(k.dc_pred) + static_cast<uint32_t>(diff));
    coef[0] = double(k.dc_pred) * q[0];
    const huff_lookup& ac = *ac_[size_t(k.ac_table)].lookup;
    const int max_size = precision_ == 8 ? 10 : 14;
    for (int i = 1; i < 64;) {
      const int32_t rs = ac.decode(cur);
      if (rs == no_symbol) return false;
      const int run = rs >> 4, size = rs & 15;
      if (size == 0) {
        if (run == 15) {
          i += 16; // sixteen zeros
          continue;
        }
        break; // end of block
      }
      i += run;
      if (i > 63 || size > max_size) return false;
      coef[natural[size_t(i)]] = double(extend(cur.bits(size), size)) * q[size_t(i)];
      i++;
    }
    return true;
  }

  // The inverse DCT of one block into the frame at block (bx, by) of
  // component c, clipped to the frame.
  void put_block(const std::array<double, 64>& coef, uint32_t bx, uint32_t by, int c) {
    const idct_basis& b = basis();
    double tmp[64];
    for (int v = 0; v < 8; v++) // rows of coefficients: along x
      for (int x = 0; x < 8; x++) {
        double s = 0;
        for (int u = 0; u < 8; u++) s += b.m[x][u] * coef[size_t(v * 8 + u)];
        tmp[v * 8 + x] = s;
      }
    const double shift = double(1 << (precision_ - 1));
    const double top = double((1 << precision_) - 1);
    const uint32_t x0 = bx * 8, y0 = by * 8;
    for (int y = 0; y < 8 && y0 + uint32_t(y) < height_; y++)
      for (int x = 0; x < 8 && x0 + uint32_t(x) < width_; x++) {
        double s = 0;
        for (int v = 0; v < 8; v++) s += b.m[y][v] * tmp[v * 8 + x];
        const double value = std::clamp(std::nearbyint(s + shift), 0.0, top);
        const size_t at =
            (size_t(y0 + uint32_t(y)) * width_ + x0 + uint32_t(x)) * size_t(ncomp_) + size_t(c);
        out_[at] = static_cast<uint16_t>(value);
      }
  }

  // After a restart interval: the reader goes on after the restart marker
  // that ends it.  False when the data has none.
  bool restart(bit_cursor& cur) {
    cur.sync();
    size_t p = cur.position();
    const bool stopped = cur.state().bit_stopped != 0;
    if (stopped && p >= 2 && data_[p - 2] == 0xFF && data_[p - 1] >= 0xD0 && data_[p - 1] <= 0xD7) {
      // The reader met the marker already.
    } else {
      // Padding bits, perhaps fill bytes, then the marker.
      while (p + 1 < data_.size() &&
             !(data_[p] == 0xFF && data_[p + 1] >= 0xD0 && data_[p + 1] <= 0xD7)) {
        if (data_[p] == 0xFF && data_[p + 1] != 0xFF && data_[p + 1] != 0) return false;
        p++;
      }
      if (p + 1 >= data_.size()) return false;
      p += 2;
    }
    cur = bit_cursor(data_, p, bit_reader_state{}, true);
    for (int c = 0; c < ncomp_; c++) comp_[size_t(c)].dc_pred = 0;
    return true;
  }

  bool decode_scan(std::span<const int> in_scan) {
    const uint32_t bw = (width_ + 7) / 8, bh = (height_ + 7) / 8;
    bit_cursor cur(data_, pos_, bit_reader_state{}, true);
    std::array<double, 64> coef;
    int64_t left = restart_interval_;
    for (uint32_t by = 0; by < bh; by++)
      for (uint32_t bx = 0; bx < bw; bx++) {
        if (restart_interval_ > 0 && left == 0) {
          if (!restart(cur)) return false;
          left = restart_interval_;
        }
        for (int c : in_scan) {
          if (!decode_block(cur, comp_[size_t(c)], coef)) return false;
          put_block(coef, bx, by, c);
        }
        left--;
      }
    // Data that ends inside the scan decodes as zeros: the frame is short.
    if (cur.overran()) return false;
    cur.sync();
    size_t end = cur.position();
    // A reader that asked for bits past the last code has taken the marker
    // after the scan; the walk must still see it (another scan may follow).
    if (cur.state().bit_stopped && end >= 2 && end - 2 >= pos_ && data_[end - 2] == 0xFF) end -= 2;
    pos_ = std::max(pos_, end);
    return true;
  }
};

} // namespace

jpeg_frame jpeg_frame_of(std::span<const uint8_t> data) {
  jpeg_frame f;
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return f;
  size_t pos = 2;
  while (pos + 4 <= data.size()) {
    if (data[pos] != 0xFF) return f;
    const int marker = data[pos + 1];
    if (marker == 0xFF) {
      pos++;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return f;
    const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
    if (length < 2) return f;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      f.kind = marker == 0xC3                     ? jpeg_frame_kind::lossless
               : marker == 0xC0 || marker == 0xC1 ? jpeg_frame_kind::dct
                                                  : jpeg_frame_kind::other;
      if (length >= 8 && data.size() - pos >= 10) {
        const uint8_t* s = data.data() + pos + 4;
        f.height = uint32_t(s[1]) << 8 | s[2];
        f.width = uint32_t(s[3]) << 8 | s[4];
        f.components = s[5];
      }
      return f;
    }
    pos += 2 + length;
  }
  return f;
}

bool decode_dct_jpeg(std::span<const uint8_t> data, size_t wanted, std::vector<uint16_t>& samples) {
  if (wanted == 0 || samples.size() < wanted) return false;
  return dct_decoder(data, wanted, samples).run();
}

} // namespace ortix
