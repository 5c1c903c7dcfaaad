// SPDX-License-Identifier: MIT
// Builds X3F files and CAMF blocks in memory for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace ortix::test {

// The CAMF data: a list of parameter-list and matrix blocks.
class camf_builder {
public:
  // Adds a 'P' block that maps names to values. The texts are gathered first, each closed by a
  // zero, because their offsets within the text area are written ahead of them. For a block "P"
  // with the entry a, b the offsets are 0 and 2, the body starts at 24 and the texts at 40.
  camf_builder& params(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
    byte_writer body(true);
    // Body: count, text-area offset (from the block), then offset pairs.
    std::vector<uint8_t> texts;
    std::vector<uint32_t> offsets;
    for (auto& [n, v] : entries) {
      offsets.push_back(static_cast<uint32_t>(texts.size()));
      texts.insert(texts.end(), n.begin(), n.end());
      texts.push_back(0);
      offsets.push_back(static_cast<uint32_t>(texts.size()));
      texts.insert(texts.end(), v.begin(), v.end());
      texts.push_back(0);
    }
    // Two words for the count and the text offset, then two offset words for each entry.
    size_t body_size = 8 + 8 * entries.size();
    // The block header takes 20 bytes, a 4-byte mark and four words; the zero-ended name follows
    // it and the body starts on the next multiple of 4.
    size_t name_at = 20, body_at = align(name_at + name.size() + 1);
    size_t text_at = body_at + body_size;
    body.u32(static_cast<uint32_t>(entries.size())).u32(static_cast<uint32_t>(text_at));
    for (uint32_t o : offsets) body.u32(o);
    body.bytes(texts);
    add_block('P', name, name_at, body_at, body.data());
    return *this;
  }

  // kind 0 or 6: 16-bit elements; others 32-bit.  dims slowest first.
  camf_builder& matrix(const std::string& name, uint32_t kind, const std::vector<uint32_t>& dims,
                       const std::vector<uint32_t>& words) {
    byte_writer body(true);
    size_t name_at = 20, body_at = align(name_at + name.size() + 1);
    // Three words lead the body and each dimension takes three more, so a 2 x 2 matrix named "M"
    // has its body at 24 and its data at 24 + 12 + 24 = 60.
    size_t data_at = body_at + 12 + 12 * dims.size();
    body.u32(kind).u32(static_cast<uint32_t>(dims.size())).u32(static_cast<uint32_t>(data_at));
    for (uint32_t d : dims) body.u32(d).u32(0).u32(0);
    // The number of words is not checked against the dimensions; the caller must pass as many as
    // their product.
    for (uint32_t w : words) (kind == 0 || kind == 6) ? body.u16(w) : body.u32(w);
    add_block('M', name, name_at, body_at, body.data());
    return *this;
  }

  // Stores the bit patterns of the floats as kind 3, so 1.0f becomes the word 0x3F800000.
  camf_builder& floats(const std::string& name, const std::vector<uint32_t>& dims,
                       const std::vector<float>& values) {
    std::vector<uint32_t> words;
    for (float f : values) {
      uint32_t w;
      std::memcpy(&w, &f, 4);
      words.push_back(w);
    }
    return matrix(name, 3, dims, words);
  }

  // Makes a one-dimensional matrix of kind 1; negative values become their two's complement words.
  camf_builder& ints(const std::string& name, const std::vector<int32_t>& values) {
    std::vector<uint32_t> words(values.begin(), values.end());
    return matrix(name, 1, {static_cast<uint32_t>(values.size())}, words);
  }

  const std::vector<uint8_t>& data() const { return data_; }

private:
  // Rounds up to a multiple of 4: 22 becomes 24 and 24 stays.
  static size_t align(size_t n) { return (n + 3) & ~size_t(3); }

  // Writes one block; name_at and body_at count from its start. The stored length includes the
  // closing padding, so the next block begins exactly that many bytes further on.
  void add_block(char kind, const std::string& name, size_t name_at, size_t body_at,
                 const std::vector<uint8_t>& body) {
    byte_writer b(true);
    size_t length = align(body_at + body.size());
    b.text("CMb").u8(static_cast<uint8_t>(kind)).u32(2).u32(static_cast<uint32_t>(length));
    b.u32(static_cast<uint32_t>(name_at)).u32(static_cast<uint32_t>(body_at));
    b.text(name).u8(0);
    while (b.size() < body_at) b.u8(0);
    b.bytes(body);
    while (b.size() < length) b.u8(0);
    data_.insert(data_.end(), b.data().begin(), b.data().end());
  }

  std::vector<uint8_t> data_;
};

// Applies the CAMF scrambler (its own inverse) to data with the given seed.
inline std::vector<uint8_t> camf_scramble(std::vector<uint8_t> data, uint32_t seed) {
  uint32_t key = seed;
  for (auto& byte : data) {
    // Unsigned arithmetic lets a large seed wrap in the first step; afterwards the key stays below
    // 244944. It depends on the seed and position but not on the data, which is why a second pass
    // restores the input.
    key = (key * 1597 + 51749) % 244944;
    // The product needs more than 32 bits, hence the widening before the shift.
    uint32_t t = static_cast<uint32_t>((uint64_t(key) * 301593171) >> 24);
    byte ^= static_cast<uint8_t>(((((key << 8) - t) >> 1) + t) >> 17);
  }
  return data;
}

struct x3f_section {
  std::string type;          // "IMAG", "IMA2", "CAMF", "PROP" ...
  std::vector<uint8_t> body; // everything after the 4-byte mark
};

// With the mark that x3f_file adds, width and height lie at 16 and 20 and the data starts at 24.
inline x3f_section image_section(uint32_t width, uint32_t height,
                                 const std::vector<uint8_t>& data = {}) {
  byte_writer b(true);
  b.u32(0).u32(0).u32(0).u32(width).u32(height).bytes(data);
  return {"IMAG", b.data()};
}

// The seed is the sixth word and stays in the clear; only the data after it is scrambled.
inline x3f_section camf_section(const std::vector<uint8_t>& plain, uint32_t seed) {
  byte_writer b(true);
  b.u32(0).u32(0).u32(0).u32(0).u32(0).u32(seed).bytes(camf_scramble(plain, seed));
  return {"CAMF", b.data()};
}

inline x3f_section prop_section(const std::vector<std::pair<std::string, std::string>>& props) {
  byte_writer b(true);
  std::vector<uint16_t> chars;
  std::vector<uint32_t> offsets;
  for (auto& [n, v] : props) {
    // Offsets count 16-bit characters, not bytes: for "ISO" and "200" they are 0 and 4.
    offsets.push_back(static_cast<uint32_t>(chars.size()));
    for (char c : n) chars.push_back(static_cast<uint8_t>(c));
    chars.push_back(0);
    offsets.push_back(static_cast<uint32_t>(chars.size()));
    for (char c : v) chars.push_back(static_cast<uint8_t>(c));
    chars.push_back(0);
  }
  b.u32(1).u32(static_cast<uint32_t>(props.size())).u32(0).u32(0).u32(0);
  for (uint32_t o : offsets) b.u32(o);
  for (uint16_t c : chars) b.u16(c);
  return {"PROP", b.data()};
}

// A whole file: header (with the rotation word at 36), sections, directory.
inline std::vector<uint8_t> x3f_file(const std::vector<x3f_section>& sections,
                                     uint32_t rotation = 0) {
  byte_writer b(true);
  // The header comes to 4 + 32 + 4 + 24 = 64 bytes, where the first section starts.
  b.text("FOVb").fill(32, 0).u32(rotation).fill(24, 0);
  std::vector<std::pair<uint32_t, uint32_t>> placed;
  for (const auto& s : sections) {
    uint32_t at = static_cast<uint32_t>(b.size());
    // Setting bit 0x20 makes the letter lower case, so "IMAG" is marked "SECi". The type must not
    // be empty.
    b.text("SEC").u8(static_cast<uint8_t>(s.type[0] | 0x20)).bytes(s.body);
    placed.push_back({at, static_cast<uint32_t>(b.size()) - at});
  }
  uint32_t directory = static_cast<uint32_t>(b.size());
  b.text("SECd").u32(2).u32(static_cast<uint32_t>(sections.size()));
  for (size_t i = 0; i < sections.size(); i++)
    b.u32(placed[i].first).u32(placed[i].second).text(sections[i].type);
  // The directory's offset has to be the last word of the file, since a reader starts from there.
  b.u32(directory);
  return b.data();
}

} // namespace ortix::test
