// SPDX-License-Identifier: MIT
// Decoders that place lossless JPEG streams into the pixel buffer (whole
// images, Canon's vertical slices, tiled DNG) and the uncompressed DNG
// decoder, with the one DNG pixel store they share.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <strings.h>
#include <vector>

#include "core/bits.h"
#include "core/ljpeg.h"
#include "core/readers.h"
#include "core/workers.h"
#include "decoders/decoders.h"

namespace ortix {

namespace {

bool inside(int64_t v, int limit) {
  return v >= 0 && v < limit;
}

int64_t floor_half(int64_t v) {
  return v >= 0 ? v / 2 : -((1 - v) / 2);
}

uint16_t linearised(const context& ctx, uint16_t v) {
  return v < ctx.fs.tone_curve.size() ? ctx.fs.tone_curve[v] : v;
}

// Where the running sample number of a stream lands in the stored raster.
// Without slices, stored rows of sensor_width samples follow each other;
// with them, the stream fills each vertical slice top to bottom before the
// next, and the last slice takes everything that is left.
struct raster_cursor {
  int64_t slices = 0;     // number of full slices (0: no slices)
  int64_t full_width = 0; // width of a full slice
  int64_t last_width = 0; // width of the last slice, or of the whole row
  int64_t height = 0;     // lines of the stream, the height of a slice
  int64_t slice = 0;
  int64_t row = 0, col = 0;

  int64_t width() const { return slice < slices ? full_width : last_width; }
  bool in_last_slice() const { return slice >= slices; }
  int64_t column() const { return col + slice * full_width; }
  void advance() {
    if (++col < width()) return;
    col = 0;
    if (++row == height && !in_last_slice()) {
      row = 0;
      slice++;
    }
  }
  // The samples of one full slice.
  int64_t slice_span() const { return full_width * height; }
  // Moves to running sample number i.
  void seek(int64_t i) {
    slice = slices ? std::min(i / slice_span(), slices) : 0;
    i -= slice * (slices ? slice_span() : 0);
    const int64_t w = width();
    row = w > 0 ? i / w : 0;
    col = w > 0 ? i % w : 0;
  }
  // The end of the last sample in [begin, end) that lands on a stored row
  // in [first_row, end_row), or begin when none does.
  int64_t used_end(int64_t begin, int64_t end, int64_t first_row, int64_t end_row) const {
    if (end <= begin || end_row <= first_row) return begin;
    raster_cursor at = *this;
    at.seek(end - 1);
    for (int64_t s = at.slice; s >= 0; s--) {
      const int64_t base = s * (slices ? slice_span() : 0);
      if (base + (s < slices ? slice_span() : 0) <= begin && s < slices) break;
      const int64_t w = s < slices ? full_width : last_width;
      const int64_t rows = s < slices ? std::min(end_row, height) : end_row;
      const int64_t lo = std::max(begin, base + first_row * w);
      const int64_t hi = std::min(end, base + rows * w);
      if (lo < hi) return hi;
      if (base <= begin) break;
    }
    return begin;
  }
};
} // namespace

void jpeg_lossless_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  huff_pool pool(ctx);
  jpeg_header jh;
  if (!jpeg_start(ctx, pool, jh)) return;
  bit_reader bits(ctx);

  raster_cursor at;
  at.height = jh.height;
  if (fs.cr2_slices[0]) {
    at.slices = fs.cr2_slices[0];
    at.full_width = fs.cr2_slices[1];
    at.last_width = fs.cr2_slices[2];
    // A slice without width holds nothing: the rest goes to the last one.
    if (at.full_width == 0) at.slices = 0;
  } else {
    at.last_width = fs.sensor_width;
  }
  // Rows count upwards once the last slice is reached; past the visible
  // area nothing more can be stored.
  const int64_t rows_end = int64_t(fs.crop_top) + fs.image_height;
  const bool curve = jh.precision <= 12;
  const size_t n = jh.row_buffer.size();
  int64_t black = fs.black_level;
  int64_t min_visible = 0x7FFFFFFF;

  // Samples on the visible rows are stored or counted as black; the others
  // are dropped, and a line's samples past the last one kept need no
  // decoding once the reader has stopped.
  const int64_t first_row = std::max<int64_t>(0, fs.crop_top);
  const int64_t end_row = std::max<int64_t>(first_row, rows_end);

  for (int line = 0; line < jh.height; line++) {
    const int64_t begin = int64_t(line) * int64_t(n);
    at.seek(begin);
    if (at.width() <= 0 || (at.in_last_slice() && at.row >= rows_end)) break;
    const size_t wanted =
        size_t(at.used_end(begin, begin + int64_t(n), first_row, end_row) - begin);
    jpeg_decode_row(bits, line, jh, wanted);
    // The row goes out in runs that stay on one stored row of one slice:
    // masked columns before the visible ones, the visible ones, masked
    // columns after them.
    for (size_t k = 0; k < wanted;) {
      const int64_t left = at.width() - at.col;
      const int64_t run = left > 0 ? std::min<int64_t>(left, int64_t(wanted - k)) : 1;
      const int64_t r = at.row - fs.crop_top;
      if (inside(r, fs.image_height)) {
        const uint16_t* in = jh.row_buffer.data() + k;
        const int64_t c0 = at.column() - fs.crop_left;
        const int64_t first = std::clamp<int64_t>(-c0, 0, run);
        const int64_t last = std::clamp<int64_t>(int64_t(fs.image_width) - c0, first, run);
        for (int64_t t = 0; t < first; t++) black += curve ? linearised(ctx, in[t]) : in[t];
        for (int64_t t = first; t < last; t++) {
          const uint16_t v = curve ? linearised(ctx, in[t]) : in[t];
          store_cfa_sample(ctx, int(r), int(c0 + t), v);
          min_visible = std::min<int64_t>(min_visible, v);
        }
        for (int64_t t = last; t < run; t++) black += curve ? linearised(ctx, in[t]) : in[t];
      }
      if (left > 0) {
        at.col += run - 1; // the last step of the run moves on to the next row or slice
      }
      at.advance();
      k += size_t(run);
    }
  }

  if (fs.sensor_width > fs.image_width && fs.image_height > 0)
    black /= (int64_t(fs.sensor_width) - fs.image_width) * fs.image_height;
  fs.black_level = static_cast<int>(black);
  // Kodak's masked columns are not black; the darkest visible sample is.
  // When nothing was stored there is no such sample and the level stays.
  if (strcasecmp(text(fs.camera_make), "KODAK") == 0 && min_visible != 0x7FFFFFFF)
    fs.black_level = static_cast<int>(min_visible);
}

void dng_store_pixel(context& ctx, int row, int col, std::span<const uint16_t> samples,
                     size_t& cursor) {
  file_state& fs = ctx.fs;
  const bool secondary = fs.fuji_secondary && ctx.opt.opt_secondary;
  int64_t r = int64_t(row) - fs.crop_top, c = int64_t(col) - fs.crop_left;
  if (secondary) cursor++;
  if (fs.cfa_pattern) {
    if (fs.fuji_diag_width) {
      int64_t r2 = fs.fuji_diag_width + r - 1 - floor_half(c);
      int64_t c2 = r + floor_half(c + 1);
      r = r2, c = c2;
    }
    if (inside(r, fs.image_height) && inside(c, fs.image_width) && cursor < samples.size())
      store_cfa_sample(ctx, int(r), int(c), linearised(ctx, samples[cursor]));
    cursor += 1 + (fs.fuji_secondary ? 1 : 0);
  } else {
    const size_t spp = fs.samples_per_pixel > 0 ? size_t(fs.samples_per_pixel) : 0;
    if (inside(r, fs.grid_height) && inside(c, fs.grid_width)) {
      size_t index = size_t(r) * size_t(fs.grid_width) + size_t(c);
      // A cell has four channels; samples beyond them, or beyond the row,
      // are not stored.
      for (size_t k = 0; k < std::min<size_t>(spp, 4); k++)
        if (index < fs.pixels.size() && cursor + k < samples.size())
          fs.pixels[index][k] = linearised(ctx, samples[cursor + k]);
    }
    cursor += spp;
  }
  if (secondary) cursor--;
}

namespace {

// dng_store_pixel for `count` samples, one per site, stored at sites (row,
// col) to (row, col + count - 1): a whole row at once for the usual layout
// (a mosaic without the Fuji variants), site by site otherwise.
bool usual_layout(const file_state& fs) {
  return fs.cfa_pattern && !fs.fuji_diag_width && !fs.fuji_secondary && fs.half_grid >= 0 &&
         fs.half_grid < 2 && fs.grid_width >= 0 && fs.grid_height >= 0 &&
         fs.pixels.size() >= size_t(fs.grid_width) * size_t(fs.grid_height);
}

// The samples of a decoded row that dng_store_run(count) reads at most.
size_t samples_stored(const file_state& fs, int64_t count) {
  const int64_t per_site =
      fs.cfa_pattern ? 1 + (fs.fuji_secondary ? 1 : 0) : std::max(fs.samples_per_pixel, 0);
  // The secondary sample of the last site lies one further.
  return size_t(std::max<int64_t>(count, 0) * per_site + 1);
}

// Stores samples [first, last) of a run in line, sample t at cell
// (base + t) >> Shift, even columns taking channel colors[0] and odd ones
// colors[1]; with Curve, through the tone curve.  The columns are taken in
// pairs from an even one on, whose two samples land in one cell at half size
// and in neighbouring cells otherwise.
template <int Shift, bool Curve>
void store_cells(const context& ctx, pixel4* line, int64_t base, int64_t first, int64_t last,
                 const size_t colors[2], const uint16_t* samples) {
  auto level = [&ctx](uint16_t v) { return Curve ? linearised(ctx, v) : v; };
  const size_t even = colors[0], odd = colors[1];
  int64_t t = first;
  if (t < last && ((base + t) & 1)) {
    line[(base + t) >> Shift][odd] = level(samples[t]);
    t++;
  }
  for (; t + 1 < last; t += 2) {
    const int64_t c = base + t;
    line[c >> Shift][even] = level(samples[t]);
    line[(c + 1) >> Shift][odd] = level(samples[t + 1]);
  }
  if (t < last) line[(base + t) >> Shift][even] = level(samples[t]);
}

// dng_store_run; with `identity` set the tone curve is known to map every
// level to itself and is not looked up.
void store_run(context& ctx, int64_t row, int64_t col, int64_t count,
               std::span<const uint16_t> samples, bool identity) {
  file_state& fs = ctx.fs;
  if (!usual_layout(fs)) {
    size_t cursor = 0;
    for (int64_t t = 0; t < count; t++)
      dng_store_pixel(ctx, int(row), int(col + t), samples, cursor);
    return;
  }
  const int64_t r = row - fs.crop_top;
  if (!inside(r, fs.image_height)) return;
  const int64_t rr = r >> fs.half_grid;
  if (rr >= fs.grid_height) return;
  // Sample t lands on column col + t - crop_left, when that lies in the
  // picture and in the buffer and the sample exists.
  const int64_t first = std::max<int64_t>(0, fs.crop_left - col);
  int64_t last = std::min<int64_t>(
      {count, int64_t(samples.size()), int64_t(fs.image_width) + fs.crop_left - col});
  last = std::min<int64_t>(last, (int64_t(fs.grid_width) << fs.half_grid) + fs.crop_left - col);
  pixel4* line = fs.pixels.data() + size_t(rr) * size_t(fs.grid_width);
  const size_t colors[2] = {size_t(color_at(fs.cfa_pattern, int(r), 0)),
                            size_t(color_at(fs.cfa_pattern, int(r), 1))};
  const int64_t base = col - fs.crop_left;
  if (fs.half_grid) {
    if (identity)
      store_cells<1, false>(ctx, line, base, first, last, colors, samples.data());
    else
      store_cells<1, true>(ctx, line, base, first, last, colors, samples.data());
  } else if (identity) {
    store_cells<0, false>(ctx, line, base, first, last, colors, samples.data());
  } else {
    store_cells<0, true>(ctx, line, base, first, last, colors, samples.data());
  }
}

void dng_store_run(context& ctx, int64_t row, int64_t col, int64_t count,
                   std::span<const uint16_t> samples) {
  store_run(ctx, row, col, count, samples, false);
}

// True when the tone curve maps every level to itself, as it does unless the
// file gives one.
bool identity_curve(const file_state& fs) {
  for (size_t i = 0; i < fs.tone_curve.size(); i++)
    if (fs.tone_curve[i] != i) return false;
  return true;
}

} // namespace

namespace {

// A tile whose stream decodes on its own: it restarts at its first line and
// its tables are made, so it needs neither the pool nor the reader state
// the tile before left.
struct lossless_tile {
  jpeg_header jh;
  int64_t row = 0, col = 0, width = 0; // where it goes, and the samples of a row kept
  size_t start = 0;                    // its entropy-coded data
  bit_reader_state end{};              // the reader once the tile is decoded
  bool overran = false;                // whether it read past the end of the file
  uint64_t spent = 0;                  // the groups it decoded from its bits
};

// Decodes tile t, which may decode `budget` groups from its bits.  A tile
// writes every cell of its rows and columns whatever it decodes, so a tile
// decoded again replaces all it wrote before.
void decode_tile(context& ctx, lossless_tile& t, uint64_t budget) {
  bit_cursor cursor(ctx.in_file.bytes(), t.start, bit_reader_state{}, true);
  t.jh.decode_budget = budget;
  for (int j = 0; j < t.jh.height; j++) {
    jpeg_decode_row(cursor, j, t.jh, ctx.fs.dng_version, samples_stored(ctx.fs, t.width));
    dng_store_run(ctx, t.row + j, t.col, t.width, t.jh.row_buffer);
  }
  cursor.sync();
  t.end = cursor.state();
  t.overran = cursor.overran();
  t.spent = budget - t.jh.decode_budget;
}

// Decodes the tiles met so far, side by side when their pixels cannot
// share a cell: each writes only its own rows and columns.  The input's and
// the reader's state afterwards, and the budget left, are what decoding
// them one after the other leaves, each tile with what those before it
// left of `budget`.
void decode_tiles(context& ctx, bit_reader& bits, std::vector<lossless_tile>& tiles, size_t threads,
                  uint64_t& budget) {
  if (tiles.empty()) return;
  const file_state& fs = ctx.fs;
  bool apart = threads > 1 && tiles.size() > 1 && usual_layout(fs);
  // Tiles of a row follow each other; one taller than its row would reach
  // into the next.  At half size a 2x2 block is one cell: tiles must not
  // split blocks either.
  int64_t this_row = tiles.back().row, next_row = INT64_MAX;
  for (size_t i = tiles.size(); i-- > 0;) {
    const lossless_tile& t = tiles[i];
    if (t.row != this_row) next_row = this_row, this_row = t.row;
    apart = apart && t.row + t.jh.height <= next_row;
    if (fs.half_grid)
      apart = apart && t.row % 2 == 0 && t.col % 2 == 0 && t.width % 2 == 0 && t.jh.height % 2 == 0;
  }
  size_t next = 0; // the first tile not decoded as one after the other would
  if (apart) {
    // Side by side, every tile may spend the whole budget.  Those that spent
    // no more than the tiles before them left decoded as they would one
    // after the other; from the first that spent more on, the budget runs
    // out in these tiles, and they are decoded again in order.
    const uint64_t all = budget;
    pool_of(ctx).run(tiles.size(), std::min(threads, tiles.size()) - 1,
                     [&](size_t i) { decode_tile(ctx, tiles[i], all); });
    for (; next < tiles.size() && tiles[next].spent <= budget; next++) budget -= tiles[next].spent;
  }
  for (; next < tiles.size(); next++) {
    decode_tile(ctx, tiles[next], budget);
    budget -= tiles[next].spent;
  }
  for (const lossless_tile& t : tiles)
    if (t.overran) ctx.in_file.note_overrun();
  bits.state = tiles.back().end;
  tiles.clear();
}

} // namespace

void adobe_dng_load_raw_lossless(context& ctx) {
  file_state& fs = ctx.fs;
  const size_t threads = worker_count(ctx);
  // Tiles are gathered a few per thread at a time, so that the headers
  // waiting for their decoding stay few.
  const size_t gather = threads > 1 ? 4 * threads : 1;
  std::vector<lossless_tile> tiles;
  // Trees of the stream read last, and the reader that goes on from tile
  // to tile.
  huff_pool pool(ctx);
  bit_reader bits(ctx);
  // Every group a tile decodes from its bits takes at least one bit of the
  // file.  The tiles of a sound file each hold their own bytes, so all of
  // them together decode no more than eight groups a byte; tiles that point
  // into the same bytes would decode them again for every tile.  Once the
  // budget is spent, the tiles left are decoded as if their reader had met
  // a marker at the start.
  uint64_t budget = uint64_t(std::max<int64_t>(ctx.in_file.length(), 0)) * 8;
  int64_t row = 0, col = 0;
  // Once every row is decoded the list is not read further: its end may be
  // the end of the file.
  while (row < fs.sensor_height) {
    // Each entry of the offset list points to one tile's JPEG stream.
    int64_t entry = ctx.in_file.tell();
    ctx.in_file.seek(read_u32(ctx), SEEK_SET);
    lossless_tile t;
    jpeg_header& jh = t.jh;
    if (!jpeg_start(ctx, pool, jh) || row >= fs.sensor_height) break;
    jh.height = static_cast<int>(std::min<int64_t>(jh.height, fs.sensor_height - row));
    int64_t tw = jh.width;
    if (fs.cfa_pattern)
      tw *= jh.components;
    else
      fs.color_count = jh.components;
    if (fs.fuji_secondary) tw /= 2;
    tw = std::min<int64_t>(tw, fs.sensor_width - col);
    // A tile that covers nothing cannot move the tile origin on.
    if (tw <= 0 || jh.height <= 0) break;
    const int height = jh.height;
    if (jpeg_decodes_alone(jh) && jh.restart_interval > 0) {
      t.row = row, t.col = col, t.width = tw;
      t.start = static_cast<size_t>(ctx.in_file.tell());
      tiles.push_back(std::move(t));
      if (tiles.size() >= gather) decode_tiles(ctx, bits, tiles, threads, budget);
    } else {
      // A stream that goes on from the reader state of the tile before, or
      // whose tables live in the pool only, is decoded here and now.
      decode_tiles(ctx, bits, tiles, threads, budget);
      jh.decode_budget = budget;
      for (int j = 0; j < jh.height; j++) {
        jpeg_decode_row(bits, j, jh, samples_stored(fs, tw));
        dng_store_run(ctx, row + j, col, tw, jh.row_buffer);
      }
      budget = jh.decode_budget;
    }
    ctx.in_file.seek(entry + 4, SEEK_SET);
    col += tw;
    if (col >= fs.sensor_width) {
      row += height;
      col = 0;
    }
  }
  decode_tiles(ctx, bits, tiles, threads, budget);
}

namespace {

// One stored row of `bits`-bit fields, most significant bit first from the
// row's first byte, each keeping its low 16 bits: what the bit reader yields
// from a reset at the row's start.
void unpack_row(const uint8_t* row, int bits, bool swap16, std::span<uint16_t> out) {
  if (bits == 16) {
    std::memcpy(out.data(), row, out.size() * 2);
    if (swap16)
      for (uint16_t& v : out) v = static_cast<uint16_t>(v << 8 | v >> 8);
    return;
  }
  if (bits == 12) {
    const size_t pairs = out.size() / 2;
    for (size_t i = 0; i < pairs; i++, row += 3) {
      out[2 * i] = static_cast<uint16_t>(row[0] << 4 | row[1] >> 4);
      out[2 * i + 1] = static_cast<uint16_t>((row[1] & 0x0F) << 8 | row[2]);
    }
    if (out.size() & 1) out[2 * pairs] = static_cast<uint16_t>(row[0] << 4 | row[1] >> 4);
    return;
  }
  bit_cursor cursor(std::span<const uint8_t>(row, (out.size() * size_t(bits) + 7) / 8), 0,
                    bit_reader_state{}, false);
  for (uint16_t& v : out) {
    uint32_t value = 0;
    for (int left = bits; left > 0; left -= 16) {
      const int part = std::min(left, 16);
      value = value << part | cursor.bits(part);
    }
    v = static_cast<uint16_t>(value);
  }
}

// Stores rows row and row + 1 of a half-size picture (row - crop_top even,
// both rows in the picture), whose samples are s0 and s1: each cell takes
// the four samples of its block in one store, each channel as storing the
// two rows in turn leaves it (a color met twice keeps the later sample, a
// channel met never keeps what the cell held).  False, with nothing stored,
// when the rows are not such a pair.
template <bool Curve>
bool store_half_pair(context& ctx, int64_t row, int64_t count, std::span<const uint16_t> s0,
                     std::span<const uint16_t> s1) {
  file_state& fs = ctx.fs;
  if (fs.half_grid != 1 || !usual_layout(fs)) return false;
  const int64_t r = row - fs.crop_top;
  if (r < 0 || (r & 1) || r + 1 >= fs.image_height || (r >> 1) >= fs.grid_height) return false;
  // The bit position of each site's channel in a cell read as one word, in
  // the order the sites are stored; a site whose channel a later one takes
  // again is left out (its mask 0), and the channels no site takes are kept.
  unsigned at[4];
  uint64_t live[4], keep = ~uint64_t(0);
  const bool little = host_is_little_endian();
  for (int site = 0; site < 4; site++) {
    const unsigned k = unsigned(color_at(fs.cfa_pattern, int(r + site / 2), site % 2));
    at[site] = 16 * (little ? k : 3 - k);
    keep &= ~(uint64_t(0xFFFF) << at[site]);
  }
  for (int site = 0; site < 4; site++) {
    live[site] = 0xFFFF;
    for (int later = site + 1; later < 4; later++)
      if (at[later] == at[site]) live[site] = 0;
  }
  const int64_t first = std::max<int64_t>(0, fs.crop_left);
  int64_t last = std::min<int64_t>(
      {count, int64_t(std::min(s0.size(), s1.size())), int64_t(fs.image_width) + fs.crop_left});
  last = std::min<int64_t>(last, (int64_t(fs.grid_width) << 1) + fs.crop_left);
  pixel4* line = fs.pixels.data() + size_t(r >> 1) * size_t(fs.grid_width);
  const int64_t base = -fs.crop_left;
  auto level = [&ctx](uint16_t v) -> uint64_t { return Curve ? linearised(ctx, v) : v; };
  // One site's sample stored into a cell on its own, at the row's ends.
  auto set = [&](int64_t x, int site, uint16_t v) {
    line[x][(at[site] / 16) ^ (little ? 0 : 3)] = uint16_t(level(v));
  };
  int64_t t = first;
  if (t < last && ((base + t) & 1)) {
    const int64_t x = (base + t) >> 1;
    set(x, 1, s0[size_t(t)]);
    set(x, 3, s1[size_t(t)]);
    t++;
  }
  {
    // Held apart from the arrays, so that the stores leave them in registers.
    const unsigned at0 = at[0], at1 = at[1], at2 = at[2], at3 = at[3];
    const uint64_t live0 = live[0], live1 = live[1], live2 = live[2], live3 = live[3];
    pixel4* const cells = line + ((base + t) >> 1);
    const int64_t pairs = std::max<int64_t>(0, (last - t) / 2);
    for (int64_t n = 0; n < pairs; n++) {
      const size_t i = size_t(t + 2 * n);
      uint64_t word = 0;
      if (keep) {
        std::memcpy(&word, &cells[n], sizeof word);
        word &= keep;
      }
      word |= (level(s0[i]) & live0) << at0 | (level(s0[i + 1]) & live1) << at1 |
              (level(s1[i]) & live2) << at2 | (level(s1[i + 1]) & live3) << at3;
      std::memcpy(&cells[n], &word, sizeof word);
    }
    t += 2 * pairs;
  }
  if (t < last) {
    const int64_t x = (base + t) >> 1;
    set(x, 0, s0[size_t(t)]);
    set(x, 2, s1[size_t(t)]);
  }
  return true;
}

// Stores rows row and row + 1 as store_half_pair does, unpacking them into
// s0 and s1 first.
bool store_half_rows(context& ctx, int64_t row, int bits, bool swap16, bool identity,
                     const uint8_t* row0, const uint8_t* row1, std::vector<uint16_t>& s0,
                     std::vector<uint16_t>& s1) {
  const int64_t count = ctx.fs.sensor_width;
  unpack_row(row0, bits, swap16, s0);
  unpack_row(row1, bits, swap16, s1);
  return identity ? store_half_pair<false>(ctx, row, count, s0, s1)
                  : store_half_pair<true>(ctx, row, count, s0, s1);
}

// Decodes the rows that lie whole in the file straight from its bytes, on the
// threads, when the layout lets rows be stored apart, and returns how many
// the reading loop may skip: all but the last of them, which it reads again,
// so that it goes on from that row's end with that row's samples in its
// buffer, as if it had read every row itself.  0 when the rows are left to
// the loop.
int uncompressed_rows_apart(context& ctx, int bits, uint64_t row_samples) {
  file_state& fs = ctx.fs;
  // A row takes whole bytes and starts where the one before ended, unless
  // 0xFF bytes are stuffed.  Two rows of a half-size picture share cells:
  // such pairs stay on one thread, in order.
  if (fs.ff_stuffing || bits < 1 || row_samples == 0 || !usual_layout(fs) ||
      (fs.half_grid && (fs.crop_top & 1)) || fs.sensor_height < 2)
    return 0;
  const uint64_t row_bytes = (row_samples * uint64_t(bits) + 7) / 8;
  const int64_t start = ctx.in_file.tell(), size = ctx.in_file.length();
  if (start >= size) return 0;
  const uint64_t whole =
      std::min<uint64_t>(uint64_t(size - start) / row_bytes, uint64_t(fs.sensor_height));
  if (whole < 2) return 0;
  const uint8_t* first = ctx.in_file.bytes().data() + start;
  const bool swap16 = (fs.byte_order == 0x4949) != host_is_little_endian();
  const bool identity = identity_curve(fs);
  const uint64_t pairs = (whole + 1) / 2;
  const size_t grain =
      std::max<size_t>(1, row_grain(int(std::min<uint64_t>(row_samples, 1 << 30))) / 2);
  parallel_for(ctx, size_t(pairs), grain, [&](size_t from, size_t to) {
    std::vector<uint16_t> samples(static_cast<size_t>(row_samples)), next;
    if (fs.half_grid) next.resize(samples.size());
    const uint64_t end = std::min<uint64_t>(2 * uint64_t(to), whole);
    for (uint64_t row = 2 * uint64_t(from); row < end; row++) {
      const uint8_t* bytes = first + row * row_bytes;
      // The two rows of a block at once, where they fill its cells.
      if (fs.half_grid && row + 1 < end &&
          store_half_rows(ctx, int64_t(row), bits, swap16, identity, bytes, bytes + row_bytes,
                          samples, next)) {
        row++;
        continue;
      }
      unpack_row(bytes, bits, swap16, samples);
      store_run(ctx, int64_t(row), 0, fs.sensor_width, samples, identity);
    }
  });
  ctx.in_file.seek(start + int64_t((whole - 1) * row_bytes), SEEK_SET);
  return int(whole - 1);
}

} // namespace

void adobe_dng_load_raw_nc(context& ctx) {
  file_state& fs = ctx.fs;
  bit_reader reader(ctx);
  const int bits = fs.bits_per_sample;
  // A cell holds at most four samples and a sample at most 32 bits; data
  // declared otherwise is not decoded (the picture stays black).
  if (fs.samples_per_pixel < 1 || fs.samples_per_pixel > 4 || bits > 32) return;
  const uint64_t spp = uint64_t(fs.samples_per_pixel);
  const uint64_t sw = fs.sensor_width > 0 ? uint64_t(fs.sensor_width) : 0;
  auto pixel = alloc_buffer<uint16_t>(ctx, spp * sw, "adobe_dng_load_raw_nc()");
  // The rows the file holds whole are decoded from its bytes, side by side;
  // this loop reads the rest (and a file's end) field by field.
  for (int row = uncompressed_rows_apart(ctx, bits, spp * sw); row < fs.sensor_height; row++) {
    if (bits == 16) {
      read_u16_block(ctx, pixel.data(), pixel.size());
    } else {
      read_bits(reader, -1);
      for (uint16_t& v : pixel) {
        // Fields wider than the bit reader serves at once are read in
        // parts; a sample keeps its low 16 bits.
        uint32_t value = 0;
        for (int left = bits; left > 0; left -= 16) {
          int part = std::min(left, 16);
          value = value << part | read_bits(reader, part);
        }
        v = static_cast<uint16_t>(value);
      }
    }
    dng_store_run(ctx, row, 0, fs.sensor_width, pixel);
  }
}

} // namespace ortix
