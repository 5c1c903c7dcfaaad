// SPDX-License-Identifier: MIT
#include "ljpeg_encoder.h"

#include <array>
#include <stdexcept>

namespace ortix::test {

ljpeg_table ljpeg_default_table() {
  // One 2-bit code, five 3-bit codes, then one code of each length 4 to 14.
  ljpeg_table t = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
  // Symbols are handed out in order of code length, so length 0 gets the 2-bit code 00, lengths 1
  // to 5 get 010 to 110, length 6 gets 1110, and length 16 gets thirteen ones and a zero.
  for (uint8_t s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) t.push_back(s);
  return t;
}

namespace {

struct code {
  uint16_t bits = 0;
  int length = 0; // 0 = the symbol has no code in the table
};

// Indexed by symbol, not by position in the table. A table shorter than its counts promise makes
// at() throw std::out_of_range.
std::array<code, 256> canonical_codes(const ljpeg_table& t) {
  std::array<code, 256> codes{};
  uint32_t next = 0;
  size_t symbol = 16;
  for (int len = 1; len <= 16; len++) {
    for (int n = 0; n < t.at(static_cast<size_t>(len - 1)); n++) {
      codes[t.at(symbol++)] = {static_cast<uint16_t>(next), len};
      next++;
    }
    // Moving to the next length appends a zero bit, which keeps shorter codes from being prefixes
    // of longer ones: after 110, next is 111 and becomes 1110.
    next <<= 1;
  }
  return codes;
}

class entropy_writer {
public:
  // Most significant bit first; nbits of 0 writes nothing.
  void put(uint32_t value, int nbits) {
    for (int i = nbits - 1; i >= 0; i--) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
      if (++count_ == 8) flush_byte();
    }
  }
  // Pads to a byte boundary with one bits, as T.81 asks before a marker.
  void align() {
    while (count_) put(1, 1);
  }
  void marker(uint8_t m) {
    align();
    // Pushed directly rather than through flush_byte(), which would stuff a 0x00 after the 0xFF
    // and turn the marker into data.
    out_.push_back(0xFF);
    out_.push_back(m);
  }
  std::vector<uint8_t>& out() { return out_; }

private:
  void flush_byte() {
    out_.push_back(acc_);
    if (acc_ == 0xFF) out_.push_back(0x00);
    acc_ = 0;
    count_ = 0;
  }
  std::vector<uint8_t> out_;
  uint8_t acc_ = 0;
  int count_ = 0;
};

void segment(std::vector<uint8_t>& out, uint8_t m, const std::vector<uint8_t>& body) {
  // The length field counts its own two bytes but not the marker, and is stored high byte first.
  size_t len = body.size() + 2;
  out.insert(out.end(), {0xFF, m, uint8_t(len >> 8), uint8_t(len)});
  out.insert(out.end(), body.begin(), body.end());
}

void put_diff(entropy_writer& w, const std::array<code, 256>& codes, int32_t diff, bool dng10) {
  // Differences are taken modulo 2^16 into -32768 .. 32767.
  diff = static_cast<int16_t>(static_cast<uint16_t>(diff));
  int len = 0;
  uint32_t magnitude = static_cast<uint32_t>(diff < 0 ? -diff : diff);
  while (magnitude >> len) len++;
  const code& c = codes.at(static_cast<size_t>(len));
  if (c.length == 0) throw std::invalid_argument("table has no code for a difference length");
  w.put(c.bits, c.length);
  // Only -32768 has length 16, so the code alone identifies it and normally no further bits
  // follow.
  if (len == 16) {
    // DNG 1.0 decoders read 16 more bits here; 0x8000 gives +32768, which is
    // -32768 modulo 2^16.
    if (dng10) w.put(0x8000, 16);
    return;
  }
  // Negative values are stored as diff + 2^len - 1, which leaves their top bit clear: for length
  // 2, -3 and -2 become 00 and 01, while 2 and 3 stay 10 and 11.
  if (len) w.put(static_cast<uint32_t>(diff < 0 ? diff + (1 << len) - 1 : diff), len);
}

} // namespace

std::vector<uint8_t> encode_ljpeg(const ljpeg_params& p, const std::vector<uint16_t>& samples) {
  const size_t per_line = static_cast<size_t>(p.width) * static_cast<size_t>(p.components);
  if (p.components < 1 || p.components > 4 || samples.size() != per_line * size_t(p.height))
    throw std::invalid_argument("samples do not match the frame");
  std::vector<uint8_t> out = {0xFF, 0xD8};

  std::vector<uint8_t> all;
  for (size_t t = 0; t < p.tables.size(); t++) {
    // Each table is preceded by its number, so bodies can be joined in one segment and still be
    // told apart.
    std::vector<uint8_t> body = {static_cast<uint8_t>(t)};
    body.insert(body.end(), p.tables[t].begin(), p.tables[t].end());
    if (p.tables_in_one_segment)
      all.insert(all.end(), body.begin(), body.end());
    else
      segment(out, 0xC4, body);
  }
  if (p.tables_in_one_segment) segment(out, 0xC4, all);

  std::vector<uint8_t> sof = {uint8_t(p.precision),  uint8_t(p.height >> 8), uint8_t(p.height),
                              uint8_t(p.width >> 8), uint8_t(p.width),       uint8_t(p.components)};
  std::vector<uint8_t> sos = {uint8_t(p.components)};
  std::vector<int> table_of(static_cast<size_t>(p.components), 0);
  for (int c = 0; c < p.components; c++) {
    if (static_cast<size_t>(c) < p.component_table.size())
      table_of[size_t(c)] = p.component_table[size_t(c)];
    sof.insert(sof.end(), {uint8_t(c + 1), 0x11, 0});
    // The table number goes in the high four bits, so table 1 gives 0x10.
    sos.insert(sos.end(), {uint8_t(c + 1), uint8_t(table_of[size_t(c)] << 4)});
  }
  sos.insert(sos.end(), {1, 0, 0}); // predictor 1, no point transform
  segment(out, 0xC3, sof);
  if (p.restart_interval)
    segment(out, 0xDD, {uint8_t(p.restart_interval >> 8), uint8_t(p.restart_interval)});
  segment(out, 0xDA, sos);

  // Same order as the DHT numbering, so table_of indexes both.
  std::vector<std::array<code, 256>> codes;
  for (const ljpeg_table& t : p.tables) codes.push_back(canonical_codes(t));

  entropy_writer w;
  // Half the sample range, 2048 for 12 bits.
  const int32_t initial = 1 << (p.precision - 1);
  long mcu = 0;
  int restarts = 0;
  bool interval_start = true;
  for (int y = 0; y < p.height; y++) {
    for (int x = 0; x < p.width; x++, mcu++) {
      // Testing mcu keeps a marker from preceding the first sample; none follows the last, as the
      // test runs only when another sample is due.
      if (p.restart_interval && mcu && mcu % p.restart_interval == 0) {
        // Restart markers cycle through 0xD0 to 0xD7, so the ninth is 0xD0 again.
        w.marker(static_cast<uint8_t>(0xD0 + (restarts++ & 7)));
        interval_start = true;
      }
      for (int c = 0; c < p.components; c++) {
        size_t at = (static_cast<size_t>(y) * size_t(p.width) + size_t(x)) * size_t(p.components) +
                    size_t(c);
        int32_t pred;
        // The left neighbour is one pixel back in the same component; the first column uses the
        // sample above.
        if (interval_start)
          pred = initial;
        else if (x > 0)
          pred = samples[at - size_t(p.components)];
        else
          pred = samples[at - per_line];
        put_diff(w, codes.at(size_t(table_of[size_t(c)])), int32_t(samples[at]) - pred,
                 p.dng10_length16);
      }
      // Cleared after the component loop so that every component of the first pixel starts from
      // initial.
      interval_start = false;
    }
  }
  w.marker(0xD9);
  out.insert(out.end(), w.out().begin(), w.out().end());
  return out;
}

} // namespace ortix::test
