#include "core/bits.h"

#include "core/readers.h"

namespace ortix {

uint32_t read_bits(context& ctx, int n) {
  bit_reader_state& b = ctx.bits;
  if (n == -1) {
    b = bit_reader_state{};
    return 0;
  }
  if (n <= 0 || b.bit_stopped) return 0;
  if (b.bit_count < n && n <= 25) {
    // The bytes wanted are usually all there and plain: they are taken from
    // memory at once.  Otherwise the loop below meets the end or the marker.
    const int need = (n - b.bit_count + 7) >> 3;
    const std::span<const uint8_t> data = ctx.in_file.bytes();
    const size_t pos = static_cast<size_t>(ctx.in_file.tell());
    if (pos <= data.size() && data.size() - pos >= size_t(need)) {
      const uint8_t* p = data.data() + pos;
      bool plain = true;
      if (ctx.fs.ff_stuffing)
        for (int k = 0; k < need; k++) plain = plain && p[k] != 0xFF;
      if (plain) {
        for (int k = 0; k < need; k++) b.bit_buffer = (b.bit_buffer << 8) + p[k];
        b.bit_count += 8 * need;
        ctx.in_file.seek(static_cast<int64_t>(pos) + need, SEEK_SET);
      }
    }
  }
  while (b.bit_count < n) {
    int c = ctx.in_file.getc();
    if (c == EOF) c = 0xFF;
    if (ctx.fs.ff_stuffing && c == 0xFF) {
      int next = ctx.in_file.getc();
      if (next != 0) {
        b.bit_stopped = 1;
        return 0;
      }
    }
    b.bit_buffer = (b.bit_buffer << 8) + static_cast<uint32_t>(c);
    b.bit_count += 8;
  }
  b.bit_count -= n;
  return (b.bit_buffer >> b.bit_count) & ((uint32_t(1) << n) - 1);
}

void huff_pool_reset(context& ctx) {
  ctx.huff_pool.fill(huff_node{});
  ctx.huff_pool_next = 0;
}

huff_node* huff_pool_take(context& ctx) {
  if (ctx.huff_pool_next >= huff_pool_size) decoder_table_overflow(ctx);
  return &ctx.huff_pool[static_cast<size_t>(ctx.huff_pool_next++)];
}

namespace {

uint8_t table_byte(std::span<const uint8_t> table, size_t i) {
  return i < table.size() ? table[i] : 0;
}

huff_node* build_node(context& ctx, std::span<const uint8_t> table, int level, size_t& symbol) {
  huff_node* node = huff_pool_take(ctx);
  size_t total = 0;
  int length = 0;
  for (int l = 1; l <= 16; l++) {
    total += table_byte(table, static_cast<size_t>(l - 1));
    if (total > symbol) {
      length = l;
      break;
    }
  }
  if (length == 0) return node; // every symbol placed: an unused code, leaf 0
  if (level < length) {
    node->branch[0] = build_node(ctx, table, level + 1, symbol);
    node->branch[1] = build_node(ctx, table, level + 1, symbol);
  } else {
    node->leaf = table_byte(table, 16 + symbol);
    symbol++;
  }
  return node;
}

} // namespace

size_t build_huffman_tree(context& ctx, std::span<const uint8_t> table, int level) {
  size_t symbol = 0;
  build_node(ctx, table, level, symbol);
  return 16 + symbol;
}

int32_t read_huff_symbol(context& ctx, const huff_node* root) {
  const huff_node* node = root;
  if (!node->branch[0]) return node->leaf;
  bit_cursor cursor(ctx);
  while (node->branch[0]) node = node->branch[cursor.bits(1)];
  cursor.store(ctx);
  return node->leaf;
}

} // namespace ortix
