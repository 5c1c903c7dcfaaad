// SPDX-License-Identifier: MIT
#include "parsers/tiff_fixture.h"

#include <map>
#include <stdexcept>

namespace ortix::test {

// Describes TIFF directories as plain objects and then turns them into bytes. The builder methods
// append one entry per call and return the directory, so calls chain; nothing is laid out until
// build_tiff or build_ifd passes the root to a layout. That object appends to one buffer, writing
// zeros where offsets are not yet known and patching them once the target has a position.
// Children, notes and the next link are held as plain pointers, so the objects they name must
// still exist when a build function runs.
tiff_ifd& tiff_ifd::bytes(uint16_t tag, std::vector<uint8_t> values, uint16_t type) {
  entry e;
  e.tag = tag, e.type = type, e.count = static_cast<uint32_t>(values.size());
  e.elements.assign(values.begin(), values.end());
  entries.push_back(std::move(e));
  return *this;
}

// The count includes the NUL: "Canon" gives 6 bytes, which no longer fit in the value field, while
// "abc" gives 4 and stays there.
tiff_ifd& tiff_ifd::ascii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  return bytes(tag, std::move(b), tiff_ascii);
}

// Values arrive as 32-bit numbers but put() keeps the low 16 bits of each. The element size is
// independent of type, so a test can label the data with another type.
tiff_ifd& tiff_ifd::u16(uint16_t tag, std::vector<uint32_t> values, uint16_t type) {
  entry e;
  e.tag = tag, e.type = type, e.count = static_cast<uint32_t>(values.size());
  e.element_size = 2;
  e.elements.assign(values.begin(), values.end());
  entries.push_back(std::move(e));
  return *this;
}

tiff_ifd& tiff_ifd::u32(uint16_t tag, std::vector<uint32_t> values, uint16_t type) {
  entry e;
  e.tag = tag, e.type = type, e.count = static_cast<uint32_t>(values.size());
  e.element_size = 4;
  e.elements.assign(values.begin(), values.end());
  entries.push_back(std::move(e));
  return *this;
}

// The count is the number of pairs, while elements gets two words per pair. One pair is thus 8
// bytes and goes out of line.
tiff_ifd& tiff_ifd::rational(uint16_t tag, std::vector<std::pair<int64_t, int64_t>> values,
                             uint16_t type) {
  entry e;
  e.tag = tag, e.type = type, e.count = static_cast<uint32_t>(values.size());
  e.element_size = 4;
  for (auto [n, d] : values) e.elements.push_back(n), e.elements.push_back(d);
  entries.push_back(std::move(e));
  return *this;
}

// The offsets are unknown here, so just the pointers are kept. An empty list ends up in place() as
// an entry without elements, with count and value field 0.
tiff_ifd& tiff_ifd::ifds(uint16_t tag, std::vector<const tiff_ifd*> children) {
  entry e;
  e.tag = tag, e.type = tiff_long, e.count = static_cast<uint32_t>(children.size());
  e.element_size = 4;
  e.children = std::move(children);
  entries.push_back(std::move(e));
  return *this;
}

// The count stays 0 here because the note's length is known only after its directory has been laid
// out; place() patches it then.
tiff_ifd& tiff_ifd::maker_note(const tiff_maker_note* note, uint16_t tag) {
  entry e;
  e.tag = tag, e.type = tiff_undefined, e.note = note;
  entries.push_back(std::move(e));
  return *this;
}

tiff_ifd& tiff_ifd::raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t value_field) {
  entry e;
  e.tag = tag, e.type = type, e.count = count, e.raw = true, e.raw_value = value_field;
  entries.push_back(std::move(e));
  return *this;
}

namespace {

// Appends to one buffer whose first byte sits at file offset at_; every
// position below is an absolute file offset.
class layout {
public:
  explicit layout(size_t at) : at_(at) {}

  size_t here() const { return at_ + out_.size(); }
  std::vector<uint8_t>& bytes() { return out_; }

  void append(int64_t v, unsigned size, bool little) {
    // Taken before the resize, since here() moves with the buffer's size.
    size_t p = here();
    out_.resize(out_.size() + size);
    put(p, v, size, little);
  }
  // Overwrites bytes that already exist; at() throws if the position lies outside the buffer. For
  // 0x1234 in two bytes the shifts are 0, 8 in little endian (34 12) and 8, 0 in big endian (12
  // 34). Negative values come out in two's complement.
  void put(size_t pos, int64_t v, unsigned size, bool little) {
    for (unsigned i = 0; i < size; i++) {
      unsigned shift = 8 * (little ? i : size - 1 - i);
      out_.at(pos - at_ + i) = static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift);
    }
  }
  // Word alignment of out-of-line values (TIFF 6.0); the readers do not need it.
  void align() {
    if (out_.size() & 1) out_.push_back(0);
  }

  // Returns the directory's absolute file offset. Callers subtract origin before storing it, as
  // the offsets in a TIFF count from its header.
  size_t place(const tiff_ifd& d, bool little, size_t origin) {
    if (auto it = placed_.find(&d); it != placed_.end()) return it->second;
    size_t pos = here();
    // Recorded before anything below is placed, so a child that points back here finds this offset
    // instead of recursing without end.
    placed_[&d] = pos;
    size_t n = d.count_override >= 0 ? static_cast<size_t>(d.count_override) : d.entries.size();
    append(static_cast<int64_t>(n), 2, little);
    std::vector<size_t> field(d.entries.size());
    for (size_t i = 0; i < d.entries.size(); i++) {
      const auto& e = d.entries[i];
      append(e.tag, 2, little);
      append(e.type, 2, little);
      // Holds the position of the count for a moment; adding 4 below moves it to the value field.
      // Maker notes reach back by the same 4 to patch their count.
      field[i] = here();
      append(e.count, 4, little);
      append(0, 4, little);
      field[i] += 4;
    }
    size_t next_link = here();
    append(0, 4, little);

    // Out-of-line values and maker notes follow the directory.
    struct later {
      size_t at;
      const tiff_ifd* child;
    };
    // Placed after the loop, so this directory's own values stay together in front of its
    // children. Positions are stored rather than pointers because the buffer may be reallocated as
    // it grows.
    std::vector<later> children;
    for (size_t i = 0; i < d.entries.size(); i++) {
      const auto& e = d.entries[i];
      if (e.raw) {
        put(field[i], e.raw_value, 4, little);
      } else if (e.note) {
        align();
        size_t note = here();
        for (uint8_t b : e.note->prefix) out_.push_back(b);
        // Without a header of its own the note's offsets are absolute, hence origin 0.
        size_t note_origin = 0;
        if (e.note->own_header) {
          note_origin = here();
          append(e.note->little_endian ? 0x4949 : 0x4D4D, 2, true);
          append(42, 2, e.note->little_endian);
          // The directory follows this 8-byte header directly, so its offset from the header is 8.
          append(8, 4, e.note->little_endian);
        }
        // Placed at once rather than with the children, because the note's length must cover the
        // directory and its values.
        if (e.note->ifd) place(*e.note->ifd, e.note->little_endian, note_origin);
        for (uint8_t b : e.note->bytes_after) out_.push_back(b);
        put(field[i] - 4, static_cast<int64_t>(here() - note), 4, little);
        put(field[i], static_cast<int64_t>(note - origin), 4, little);
      } else if (!e.children.empty()) {
        size_t list = field[i];
        // A single offset sits in the value field itself. Three children need a 12-byte list
        // elsewhere, with slots at list, list + 4 and list + 8.
        if (e.children.size() > 1) {
          align();
          list = here();
          put(field[i], static_cast<int64_t>(list - origin), 4, little);
          for (size_t k = 0; k < e.children.size(); k++) append(0, 4, little);
        }
        for (size_t k = 0; k < e.children.size(); k++)
          children.push_back({list + 4 * k, e.children[k]});
      } else {
        size_t size = e.elements.size() * e.element_size;
        size_t at = field[i];
        // Two shorts (4 bytes) stay in the value field, starting at its first byte; three (6
        // bytes) move out and leave their offset there.
        if (size > 4) {
          align();
          at = here();
          put(field[i], static_cast<int64_t>(at - origin), 4, little);
          out_.resize(out_.size() + size);
        }
        for (size_t k = 0; k < e.elements.size(); k++)
          put(at + k * e.element_size, e.elements[k], e.element_size, little);
      }
    }
    for (const later& c : children)
      put(c.at, static_cast<int64_t>(place(*c.child, little, origin) - origin), 4, little);
    if (d.next)
      put(next_link, static_cast<int64_t>(place(*d.next, little, origin) - origin), 4, little);
    return pos;
  }

private:
  size_t at_;
  std::vector<uint8_t> out_;
  std::map<const tiff_ifd*, size_t> placed_;
};

} // namespace

// The header takes 8 bytes, so the first directory lands at the offset 8 written into it.
std::vector<uint8_t> build_tiff(const tiff_ifd& first, bool little_endian, size_t place_at) {
  layout l(place_at);
  l.append(little_endian ? 0x4949 : 0x4D4D, 2, true);
  l.append(42, 2, little_endian);
  l.append(8, 4, little_endian);
  l.place(first, little_endian, place_at);
  return std::move(l.bytes());
}

std::vector<uint8_t> build_ifd(const tiff_ifd& ifd, bool little_endian, size_t at, size_t origin) {
  layout l(at);
  l.place(ifd, little_endian, origin);
  return std::move(l.bytes());
}

} // namespace ortix::test
