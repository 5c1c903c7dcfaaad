// Lossless JPEG as cameras write it (ITU-T T.81 process 14, SOF3): one scan,
// up to four components interleaved sample by sample, the left-neighbour
// predictor, Huffman tables selected by component position.
#include "core/ljpeg.h"

#include <array>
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

} // namespace

int jpeg_start(context& ctx, jpeg_header& header) {
  huff_pool_reset(ctx);
  header = jpeg_header{};
  for (huff_node*& root : header.tree) root = &ctx.huff_pool[0];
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
        header.tree[segment[pos]] = &ctx.huff_pool[static_cast<size_t>(ctx.huff_pool_next)];
        pos += 1 + build_huffman_tree(ctx, segment.subspan(pos + 1));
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
  return 1;
}

int32_t jpeg_read_diff(context& ctx, const huff_node* root) {
  int len = read_huff_symbol(ctx, root);
  // DNG 1.0 writers stored 16 extra bits after a length-16 code; everyone
  // else (T.81 included) means -32768 by it.
  if (len == 16 && (ctx.fs.dng_version == 0 || ctx.fs.dng_version >= 0x01010000)) return -32768;
  // A length the format cannot hold decodes as no difference at all.
  if (len <= 0 || len > max_diff_length) return 0;
  int32_t diff = static_cast<int32_t>(read_bits(ctx, len));
  if ((diff & (int32_t(1) << (len - 1))) == 0) diff -= (int32_t(1) << len) - 1;
  return diff;
}

void jpeg_decode_row(context& ctx, int line, jpeg_header& header) {
  const int width = header.width;
  const int components = header.components;
  // An interval of 0 means no restarts (T.81, B.2.4.4).
  if (header.restart_interval > 0 && (int64_t(line) * width) % header.restart_interval == 0) {
    for (int32_t& p : header.predictor) p = initial_predictor(header.precision);
    if (line != 0) {
      uint8_t marker[2];
      ctx.in_file.read(marker, 1, 2);
    }
    read_bits(ctx, -1);
  }
  if (width <= 0 || components <= 0) return;
  // jpeg_start sized the buffer; a caller that changed width or components
  // afterwards gets no more than the buffer holds.
  size_t needed = static_cast<size_t>(width) * static_cast<size_t>(components);
  if (needed > header.row_buffer.size()) return;

  uint16_t* out = header.row_buffer.data();
  for (int c = 0; c < components; c++) {
    int32_t d = jpeg_read_diff(ctx, header.tree[c]);
    header.predictor[c] =
        static_cast<int32_t>(static_cast<uint32_t>(header.predictor[c]) + static_cast<uint32_t>(d));
    out[c] = static_cast<uint16_t>(header.predictor[c]);
  }
  for (size_t i = static_cast<size_t>(components); i < needed; i += components) {
    for (int c = 0; c < components; c++) {
      int32_t d = jpeg_read_diff(ctx, header.tree[c]);
      out[i + c] = static_cast<uint16_t>(out[i + c - components] + d);
    }
  }
}

} // namespace ortix
