// SPDX-License-Identifier: MIT
// Lossless JPEG as cameras write it (ITU-T T.81 process 14, SOF3): one scan,
// up to four components interleaved sample by sample, the left-neighbour
// predictor, Huffman tables selected by component position.
#include "core/ljpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "core/bits.h"
#include "core/readers.h"

namespace ortix {

namespace {

constexpr int max_components = 4;
// The largest difference category of a lossless stream; the bit reader
// cannot serve more than 25 bits at once anyway.
constexpr int max_diff_length = 16;

int32_t initial_predictor(int precision) {
  return (precision >= 1 && precision <= 16) ? int32_t(1) << (precision - 1) : 0;
}

// Copies the subtree at `from` (depth levels below the root) and returns its
// index, or -1 when the tree is too deep or half a branch is missing.
int32_t copy_tree(std::vector<huff_lookup::node>& nodes, const huff_node* from, int depth) {
  // The pool holds no more nodes than this, and no JPEG code is that long.
  if (depth > 32 || nodes.size() >= size_t(huff_pool_size)) return -1;
  const int32_t at = static_cast<int32_t>(nodes.size());
  nodes.emplace_back();
  if (!from->branch[0]) {
    // The table keeps 24 bits of a leaf: JPEG symbols are bytes.
    if (from->leaf < 0 || from->leaf >= (1 << 24)) return -1;
    nodes[size_t(at)].leaf = from->leaf;
    return at;
  }
  if (!from->branch[1]) return -1;
  for (int b = 0; b < 2; b++) {
    int32_t child = copy_tree(nodes, from->branch[b], depth + 1);
    if (child < 0) return -1;
    nodes[size_t(at)].branch[b] = child;
  }
  return at;
}

void fill_table(huff_lookup& h, int32_t at, int depth, uint32_t prefix) {
  constexpr int l = huff_lookup::lookup_bits;
  const huff_lookup::node& n = h.nodes[size_t(at)];
  if (n.branch[0] < 0) {
    const uint32_t entry = static_cast<uint32_t>(n.leaf) << 8 | static_cast<uint32_t>(depth);
    h.fill(size_t(prefix) << (l - depth), size_t(1) << (l - depth), entry);
  } else if (depth == l) {
    h.table[prefix] = static_cast<uint32_t>(at) << 8 | huff_lookup::long_code;
  } else {
    fill_table(h, n.branch[0], depth + 1, prefix << 1);
    fill_table(h, n.branch[1], depth + 1, prefix << 1 | 1);
  }
}

// jpeg_read_diff on a table.
inline int32_t read_diff(bit_cursor& cursor, const huff_lookup& h, bool len16_is_min) {
  int len;
  if (cursor.count() < 32) cursor.fill();
  uint32_t e;
  if (cursor.count() >= 32 &&
      !((e = h.table[cursor.peek(huff_lookup::lookup_bits)]) & huff_lookup::long_code)) {
    // Code and difference bits are loaded: no further checks.
    cursor.take(static_cast<int>(e & 31));
    len = static_cast<int>(e >> 8);
    if (len >= 1 && len < 16) {
      const int32_t v = static_cast<int32_t>(cursor.peek(len));
      cursor.take(len);
      return v - (((v >> (len - 1)) ^ 1) * ((int32_t(1) << len) - 1));
    }
  } else {
    len = h.decode(cursor);
  }
  if (len == 16 && len16_is_min) return -32768;
  if (len <= 0 || len > max_diff_length) return 0;
  int32_t diff = static_cast<int32_t>(cursor.bits(len));
  if ((diff & (int32_t(1) << (len - 1))) == 0) diff -= (int32_t(1) << len) - 1;
  return diff;
}

// DNG 1.0 writers stored 16 extra bits after a length-16 code; everyone
// else (T.81 included) means -32768 by it.
bool len16_is_min(uint32_t dng_version) {
  return dng_version == 0 || dng_version >= 0x01010000;
}

void reset_predictors(jpeg_header& header) {
  for (int32_t& p : header.predictor) p = initial_predictor(header.precision);
}

bool restarts_at(const jpeg_header& header, int line) {
  // An interval of 0 means no restarts (T.81, B.2.4.4).
  return header.restart_interval > 0 &&
         (int64_t(line) * header.width) % header.restart_interval == 0;
}

// The samples of the row, when the buffer holds them; 0 otherwise.
size_t row_samples(const jpeg_header& header) {
  if (header.width <= 0 || header.components <= 0 || header.components > max_components) return 0;
  // jpeg_start sized the buffer; a caller that changed width or components
  // afterwards gets no more than the buffer holds.
  size_t needed = static_cast<size_t>(header.width) * static_cast<size_t>(header.components);
  return needed > header.row_buffer.size() ? 0 : needed;
}

// Where the samples a caller wants end in a line of `needed` samples: at the
// end of the group (one sample of each component) that holds the last one.
size_t wanted_end(size_t needed, size_t wanted, size_t components) {
  if (wanted >= needed) return needed;
  return std::min(needed, (wanted + components - 1) / components * components);
}

// The rest of a line from sample i on, once the reader has stopped: every
// difference of component c is then d[c].
void fill_stopped(jpeg_header& header, size_t i, size_t end, const int32_t* d) {
  const size_t nc = static_cast<size_t>(header.components);
  uint16_t* out = header.row_buffer.data();
  if (i == 0) {
    for (size_t c = 0; c < nc; c++) {
      header.predictor[c] = static_cast<int32_t>(static_cast<uint32_t>(header.predictor[c]) +
                                                 static_cast<uint32_t>(d[c]));
      out[c] = static_cast<uint16_t>(header.predictor[c]);
    }
    i = nc;
  }
  for (; i < end; i += nc)
    for (size_t c = 0; c < nc; c++) out[i + c] = static_cast<uint16_t>(out[i + c - nc] + d[c]);
}

// Where the samples a line may decode from its bits end, by the groups left
// in the stream's budget.
size_t budget_end(const jpeg_header& header, size_t needed, size_t components) {
  const uint64_t groups = needed / components;
  return static_cast<size_t>(std::min<uint64_t>(groups, header.decode_budget)) * components;
}

// The groups of the `decoded` samples leave the budget.
void spend_budget(jpeg_header& header, size_t decoded, size_t components) {
  header.decode_budget -= std::min<uint64_t>(header.decode_budget, decoded / components);
}

template <int components>
void decode_samples(bit_cursor& cursor, jpeg_header& header, size_t needed, size_t wanted,
                    bool min16) {
  const int nc = components > 0 ? components : header.components;
  const huff_lookup* h[max_components] = {};
  for (int c = 0; c < nc; c++) h[c] = header.lookup[size_t(c)].get();
  uint16_t* out = header.row_buffer.data();
  // Tables without codes take no bits: the reader stays as it is, as a
  // stopped one does.
  bool no_codes = true;
  for (int c = 0; c < nc; c++) no_codes = no_codes && h[c]->nodes[0].branch[0] < 0;
  size_t i = 0;
  if (!cursor.stopped() && !no_codes) {
    // The groups the budget leaves for this line.
    const size_t end = budget_end(header, needed, size_t(nc));
    if (end > 0) {
      for (int c = 0; c < nc; c++) {
        int32_t d = read_diff(cursor, *h[c], min16);
        header.predictor[c] = static_cast<int32_t>(static_cast<uint32_t>(header.predictor[c]) +
                                                   static_cast<uint32_t>(d));
        out[c] = static_cast<uint16_t>(header.predictor[c]);
      }
      for (i = static_cast<size_t>(nc); i < end && !cursor.stopped(); i += size_t(nc))
        for (int c = 0; c < nc; c++)
          out[i + size_t(c)] = static_cast<uint16_t>(out[i + size_t(c) - size_t(nc)] +
                                                     read_diff(cursor, *h[c], min16));
    }
    spend_budget(header, i, size_t(nc));
    if (i < needed && !cursor.stopped()) cursor.halt();
  }
  if (i >= needed) return;
  // A stopped reader yields zero bits and stays as it is; so does one that
  // reads no bits.
  int32_t d[max_components] = {};
  for (int c = 0; c < nc; c++) d[c] = read_diff(cursor, *h[c], min16);
  fill_stopped(header, i, wanted_end(needed, wanted, size_t(nc)), d);
}

} // namespace

std::shared_ptr<const huff_lookup> huff_lookup::make(const huff_node* root) {
  if (!root) return nullptr;
  auto h = std::make_shared<huff_lookup>();
  h->source = root;
  if (copy_tree(h->nodes, root, 0) < 0) return nullptr;
  h->new_table();
  fill_table(*h, 0, 0, 0);
  return h;
}

void huff_lookup::fill(size_t at, size_t n, uint32_t e) {
  // In doubling copies: a short code spans up to a whole table.
  uint32_t* p = table.get() + at;
  p[0] = e;
  for (size_t done = 1; done < n; done *= 2)
    std::memcpy(p + done, p, std::min(done, n - done) * sizeof(uint32_t));
}

bool jpeg_decodes_alone(const jpeg_header& header) {
  if (header.components < 0 || header.components > max_components) return false;
  for (int c = 0; c < header.components; c++) {
    const huff_lookup* h = header.lookup[size_t(c)].get();
    if (!h || h->source != header.tree[c]) return false;
  }
  return true;
}

void jpeg_decode_row(bit_cursor& cursor, int line, jpeg_header& header, uint32_t dng_version,
                     size_t wanted) {
  if (restarts_at(header, line)) {
    reset_predictors(header);
    if (line != 0) {
      cursor.sync();
      cursor.skip_bytes(2); // the restart marker
    }
    cursor.reset();
  }
  const size_t needed = row_samples(header);
  if (needed == 0) return;
  const bool min16 = len16_is_min(dng_version);
  switch (header.components) {
  case 1:
    decode_samples<1>(cursor, header, needed, wanted, min16);
    break;
  case 2:
    decode_samples<2>(cursor, header, needed, wanted, min16);
    break;
  default:
    decode_samples<0>(cursor, header, needed, wanted, min16);
    break;
  }
}

int jpeg_start(context& ctx, huff_pool& pool, jpeg_header& header) {
  pool.reset();
  header = jpeg_header{};
  for (huff_node*& root : header.tree) root = pool.first();
  header.restart_interval = 0x7FFFFFFF;

  uint8_t soi[2] = {0, 0};
  if (ctx.in_file.read(soi, 1, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return 0;

  std::array<uint8_t, 256> body{};
  for (;;) {
    uint8_t head[4];
    if (ctx.in_file.read(head, 1, 4) != 4) return 0; // the file ends inside the header
    int marker = head[0] << 8 | head[1];
    int length = head[2] << 8 | head[3];
    // A segment length counts its own two bytes; anything shorter is damage.
    if (marker <= 0xFF00 || length < 2 || length - 2 > 255) return 0;
    size_t size = static_cast<size_t>(length - 2);
    body.fill(0);
    if (ctx.in_file.read(body.data(), 1, size) != size) return 0;
    std::span<const uint8_t> segment(body.data(), size);

    switch (marker) {
    case 0xFFC3: // SOF3
      header.precision = body[0];
      header.height = body[1] << 8 | body[2];
      header.width = body[3] << 8 | body[4];
      header.components = body[5];
      break;
    case 0xFFC4: { // DHT: tables back to back, each led by its number
      size_t pos = 0;
      while (pos < size && segment[pos] < 4) {
        header.tree[segment[pos]] = pool.next();
        pos += 1 + build_huffman_tree(pool, segment.subspan(pos + 1));
      }
      break;
    }
    case 0xFFDD: // DRI
      header.restart_interval = body[0] << 8 | body[1];
      break;
    default:
      break;
    }
    if (marker == 0xFFDA) break; // SOS: the entropy-coded data follows
  }

  // Four predictors and four trees: a stream with more components cannot be
  // decoded.
  if (header.components > max_components) return 0;
  header.row_buffer = alloc_buffer<uint16_t>(
      ctx, uint64_t(header.width) * uint64_t(header.components), " jpeg_start()");
  ctx.fs.ff_stuffing = 1;
  for (int c = 0; c < header.components; c++) {
    for (int k = 0; k < c && !header.lookup[size_t(c)]; k++)
      if (header.tree[k] == header.tree[c]) header.lookup[size_t(c)] = header.lookup[size_t(k)];
    if (!header.lookup[size_t(c)]) header.lookup[size_t(c)] = huff_lookup::make(header.tree[c]);
  }
  return 1;
}

int32_t jpeg_read_diff(bit_reader& bits, const huff_node* root) {
  int len = read_huff_symbol(bits, root);
  if (len == 16 && len16_is_min(bits.ctx().fs.dng_version)) return -32768;
  // A length the format cannot hold decodes as no difference at all.
  if (len <= 0 || len > max_diff_length) return 0;
  int32_t diff = static_cast<int32_t>(read_bits(bits, len));
  if ((diff & (int32_t(1) << (len - 1))) == 0) diff -= (int32_t(1) << len) - 1;
  return diff;
}

void jpeg_decode_row(bit_reader& bits, int line, jpeg_header& header, size_t wanted) {
  context& ctx = bits.ctx();
  if (jpeg_decodes_alone(header)) {
    bit_cursor cursor(bits);
    jpeg_decode_row(cursor, line, header, ctx.fs.dng_version, wanted);
    cursor.store(bits);
    return;
  }
  // Trees the tables do not hold are walked in the pool.
  if (restarts_at(header, line)) {
    reset_predictors(header);
    if (line != 0) {
      uint8_t marker[2];
      ctx.in_file.read(marker, 1, 2);
    }
    read_bits(bits, -1);
  }
  const size_t needed = row_samples(header);
  if (needed == 0) return;
  const int components = header.components;
  uint16_t* out = header.row_buffer.data();
  bool no_codes = true;
  for (int c = 0; c < components; c++) no_codes = no_codes && !header.tree[c]->branch[0];
  size_t i = 0;
  if (!bits.state.bit_stopped && !no_codes) {
    const size_t end = budget_end(header, needed, size_t(components));
    if (end > 0) {
      for (int c = 0; c < components; c++) {
        int32_t d = jpeg_read_diff(bits, header.tree[c]);
        header.predictor[c] = static_cast<int32_t>(static_cast<uint32_t>(header.predictor[c]) +
                                                   static_cast<uint32_t>(d));
        out[c] = static_cast<uint16_t>(header.predictor[c]);
      }
      for (i = static_cast<size_t>(components); i < end && !bits.state.bit_stopped;
           i += size_t(components)) {
        for (int c = 0; c < components; c++) {
          int32_t d = jpeg_read_diff(bits, header.tree[c]);
          out[i + size_t(c)] = static_cast<uint16_t>(out[i + size_t(c) - size_t(components)] + d);
        }
      }
    }
    spend_budget(header, i, size_t(components));
    if (i < needed) bits.state.bit_stopped = 1;
  }
  if (i >= needed) return;
  int32_t d[max_components] = {};
  for (int c = 0; c < components; c++) d[c] = jpeg_read_diff(bits, header.tree[c]);
  fill_stopped(header, i, wanted_end(needed, wanted, size_t(components)), d);
}

} // namespace ortix
