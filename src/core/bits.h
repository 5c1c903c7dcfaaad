// SPDX-License-Identifier: MIT
// The bit reader (most significant bit first, with optional JPEG byte
// stuffing) and the pool of prefix-code decoding trees.  A decoder owns one
// of each for its data, for as long as it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/context.h"

namespace ortix {

struct bit_reader_state {
  uint32_t bit_buffer = 0;
  int bit_count = 0;
  int bit_stopped = 0;
};

// The reader of one decode: its state from call to call, over the context's
// input stream (and its ff_stuffing), whichever stream that is at the time.
class bit_reader {
public:
  explicit bit_reader(context& ctx) : ctx_(&ctx) {}
  context& ctx() const { return *ctx_; }

  bit_reader_state state;

private:
  context* ctx_;
};

// n = -1 resets the reader, n = 0 yields 0, otherwise the next n (<= 25) bits.
// Past the end of the input the reader delivers one bits; with ff_stuffing a
// marker (0xFF followed by anything but 0x00, or by the end) stops it and it
// yields 0 until the next reset.
uint32_t read_bits(bit_reader& bits, int n);

struct huff_node {
  huff_node* branch[2] = {nullptr, nullptr};
  int32_t leaf = 0;
};

constexpr int huff_pool_size = 2048;

// The nodes of a decoder's trees.  Trees are not freed one by one: a user
// that needs new trees resets the pool and builds again.  A tree is named by
// its root node, which stays where it is while the pool lives (also when the
// pool is moved).
class huff_pool {
public:
  // The context names the file when the pool overflows.
  explicit huff_pool(context& ctx) : ctx_(&ctx) {
    // Room for every node at once, so that no node moves; a node is made
    // when it is taken, but the first one is there from the start.
    nodes_.reserve(huff_pool_size);
    nodes_.emplace_back();
  }
  huff_pool(const huff_pool&) = delete;
  huff_pool& operator=(const huff_pool&) = delete;
  huff_pool(huff_pool&&) = default;
  huff_pool& operator=(huff_pool&&) = default;

  // Clears every node and makes the whole pool free again.
  void reset();
  // Takes the next free node, or reports the decoder table overflow and
  // abandons the file when the pool is exhausted.
  huff_node* take();
  // The node take() hands out next: the root of the tree built next.  Past
  // the last node when the pool is full (take() then fails).
  huff_node* next() { return nodes_.data() + next_; }
  huff_node* first() { return nodes_.data(); }
  const huff_node* first() const { return nodes_.data(); }
  // Nodes taken since the last reset.
  int used() const { return next_; }

private:
  context* ctx_;
  std::vector<huff_node> nodes_; // the nodes made so far, of huff_pool_size reserved
  int next_ = 0;
};

// Builds the canonical prefix-code tree of a JPEG-style table (16 counts, then
// the symbols) at the pool's next node, which the caller records first as
// the root.  Bytes beyond the end of table read as 0.  Returns the position in
// the table just after the last symbol consumed.
size_t build_huffman_tree(huff_pool& pool, std::span<const uint8_t> table, int level = 0);

// Walks from root one bit at a time and yields the leaf value reached.
int32_t read_huff_symbol(bit_reader& bits, const huff_node* root);

// The bit reader working on the bytes of the input directly, with up to 63
// bits loaded ahead.  It reads exactly what read_bits reads: bytes are loaded
// ahead only while they are plain data (with stuffing, pairs 0xFF 0x00
// included), and whatever is loaded ahead is given back by sync(), so that
// the stream position and the reader state then are those read_bits leaves.
// Markers and the end of the input are met only when bits are wanted from
// them, exactly as read_bits meets them.
class bit_cursor {
public:
  bit_cursor(std::span<const uint8_t> data, size_t pos, const bit_reader_state& state,
             bool stuffing)
      : data_(data.data()), size_(data.size()), pos_(pos), acc_(state.bit_buffer),
        count_(state.bit_count), stopped_(0), stuffing_(stuffing) {
    if (state.bit_stopped) stop();
  }

  // The reader's state and its stream's position; store() puts them back.
  explicit bit_cursor(bit_reader& reader)
      : bit_cursor(reader.ctx().in_file.bytes(), static_cast<size_t>(reader.ctx().in_file.tell()),
                   reader.state, reader.ctx().fs.ff_stuffing != 0) {}

  void store(bit_reader& reader) {
    sync();
    reader.state = state();
    in_stream& in = reader.ctx().in_file;
    in.seek(static_cast<int64_t>(pos_), SEEK_SET);
    if (overran_) in.note_overrun();
  }

  // Gives back the whole bytes loaded ahead.
  void sync() {
    if (stopped_ || count_ < 8) return;
    const int ahead = count_ >> 3;
    size_t bytes = static_cast<size_t>(ahead);
    // Each 0xFF loaded came from a stuffed pair.
    if (stuffing_)
      for (int k = 0; k < ahead; k++)
        if (((acc_ >> (8 * k)) & 0xFF) == 0xFF) bytes++;
    pos_ -= bytes;
    acc_ >>= 8 * ahead;
    count_ -= 8 * ahead;
  }

  // The reader state read_bits would hold here (after sync()).
  bit_reader_state state() const {
    bit_reader_state s;
    s.bit_buffer = static_cast<uint32_t>(stopped_ ? stop_acc_ : acc_);
    s.bit_count = stopped_ ? stop_count_ : count_;
    s.bit_stopped = stopped_;
    return s;
  }
  size_t position() const { return pos_; }
  // Whether bytes past the end of the input were asked for.
  bool overran() const { return overran_; }

  // read_bits(bits, -1).
  void reset() {
    sync();
    acc_ = stop_acc_ = 0;
    count_ = stop_count_ = 0;
    stopped_ = 0;
  }

  // in_stream::read of `n` bytes that are thrown away (after sync()).
  void skip_bytes(size_t n) {
    if (n == 0) return;
    if (pos_ >= size_ || size_ - pos_ < n) {
      overran_ = true;
      if (pos_ < size_) pos_ = size_;
      return;
    }
    pos_ += n;
  }

  // Loads plain data bytes while they fit, so that most reads find their
  // bits loaded.  Stops before a marker or the end of the input.
  void fill() {
    if (stopped_ || count_ > 55) return;
    if (size_ >= 8 && pos_ <= size_ - 8) {
      uint64_t w;
      std::memcpy(&w, data_ + pos_, 8);
      if (!has_ff(w)) {
        w = __builtin_bswap64(w);
        const int k = (63 - count_) >> 3; // 1 to 7 bytes
        acc_ = acc_ << (8 * k) | w >> (64 - 8 * k);
        count_ += 8 * k;
        pos_ += static_cast<size_t>(k);
        return;
      }
    }
    while (count_ <= 55 && pos_ < size_) {
      const uint8_t c = data_[pos_];
      if (c == 0xFF && stuffing_) {
        if (size_ - pos_ < 2 || data_[pos_ + 1] != 0) return;
        pos_ += 2;
      } else {
        pos_++;
      }
      acc_ = acc_ << 8 | c;
      count_ += 8;
    }
  }

  // read_bits(bits, n) for n in [0, 25].
  uint32_t bits(int n) {
    if (n <= 0 || stopped_) return 0;
    if (count_ < n) {
      fill();
      if (count_ < n && !load_slowly(n)) return 0;
    }
    count_ -= n;
    return static_cast<uint32_t>(acc_ >> count_) & ((uint32_t(1) << n) - 1);
  }

  // The next n bits without taking them, for n <= count().
  uint32_t peek(int n) const {
    return static_cast<uint32_t>(acc_ >> (count_ - n)) & ((uint32_t(1) << n) - 1);
  }
  void take(int n) { count_ -= n; }
  int count() const { return count_; }
  // Whether a marker or the end of the input stopped the reader: until the
  // next reset every bit reads 0 and the state no longer changes.
  bool stopped() const { return stopped_ != 0; }
  // Stops the reader here, as a marker would (after sync()).
  void halt() {
    if (stopped_) return;
    sync();
    stop();
  }

private:
  static bool has_ff(uint64_t w) {
    // A byte is 0xFF exactly when its complement is zero.
    const uint64_t x = ~w;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
  }

  int next_byte() {
    if (pos_ >= size_) {
      overran_ = true;
      return EOF;
    }
    return data_[pos_++];
  }

  // read_bits' own loop, byte by byte, for what fill() does not load: the
  // end of the input (one bits) and markers (the reader stops).
  bool load_slowly(int n) {
    while (count_ < n) {
      int c = next_byte();
      if (c == EOF) c = 0xFF;
      if (stuffing_ && c == 0xFF) {
        if (next_byte() != 0) {
          stop();
          return false;
        }
      }
      acc_ = acc_ << 8 | static_cast<uint64_t>(c);
      count_ += 8;
    }
    return true;
  }

  // From here on every bit reads 0 and nothing more is loaded.  The count
  // of loaded bits is put aside (read_bits keeps it), so that no bits seem
  // to be loaded to those who peek.
  void stop() {
    stopped_ = 1;
    stop_acc_ = acc_;
    stop_count_ = count_;
    acc_ = 0;
    count_ = 0;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  uint64_t acc_;
  int count_;
  int stopped_;
  bool stuffing_;
  bool overran_ = false;
  uint64_t stop_acc_ = 0;
  int stop_count_ = 0;
};

} // namespace ortix
