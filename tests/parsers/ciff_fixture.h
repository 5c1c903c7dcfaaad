// SPDX-License-Identifier: MIT
// Builds Canon CIFF heaps and CRW files for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

namespace ortix::test {

class ciff_heap {
public:
  explicit ciff_heap(bool little = true) : little_(little) {}
  // A record whose data lies in the heap.
  ciff_heap& add(uint16_t type, const std::vector<uint8_t>& data) {
    records_.push_back({type, data, 0, false});
    return *this;
  }
  // A record whose value sits in its size field.
  ciff_heap& add_inline(uint16_t type, uint32_t value) {
    records_.push_back({type, {}, value, true});
    return *this;
  }
  ciff_heap& add_heap(uint16_t type, const ciff_heap& sub) { return add(type, sub.build()); }

  std::vector<uint8_t> build() const {
    byte_writer w(little_);
    std::vector<uint32_t> offsets;
    for (auto& r : records_) {
      offsets.push_back(static_cast<uint32_t>(w.size()));
      w.bytes(r.data);
    }
    uint32_t directory = static_cast<uint32_t>(w.size());
    w.u16(static_cast<uint32_t>(records_.size()));
    for (size_t i = 0; i < records_.size(); i++) {
      auto& r = records_[i];
      w.u16(r.type);
      w.u32(r.is_inline ? r.value : static_cast<uint32_t>(r.data.size()));
      w.u32(r.is_inline ? 0 : offsets[i]);
    }
    w.u32(directory);
    return w.data();
  }

private:
  struct record {
    uint16_t type;
    std::vector<uint8_t> data;
    uint32_t value;
    bool is_inline;
  };
  bool little_;
  std::vector<record> records_;
};

// The 26-byte CRW header followed by the heap.
inline std::vector<uint8_t> crw_file(const ciff_heap& heap) {
  byte_writer w(true);
  w.text("II").u32(26).text("HEAPCCDR").u32(0x00010002).fill(8);
  w.bytes(heap.build());
  return w.data();
}

// Make and model as two consecutive terminated texts.
inline std::vector<uint8_t> make_model(const std::string& make, const std::string& model) {
  std::vector<uint8_t> d(make.begin(), make.end());
  d.push_back(0);
  d.insert(d.end(), model.begin(), model.end());
  d.push_back(0);
  return d;
}

inline std::vector<uint8_t> u16_values(const std::vector<uint32_t>& values, bool little = true) {
  byte_writer w(little);
  for (uint32_t v : values) w.u16(v);
  return w.data();
}

} // namespace ortix::test
