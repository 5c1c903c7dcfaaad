// SPDX-License-Identifier: MIT
// Builds TIFF structures in memory for parser tests: IFD entries of any type,
// chains, sub-IFDs, EXIF directories and maker notes, in either byte order.
//
//   tiff_ifd exif;
//   exif.rational(33434, {{1, 250}});
//   tiff_ifd ifd0;
//   ifd0.ascii(271, "Canon").u16(274, {6}).ifds(34665, {&exif});
//   std::vector<uint8_t> file = build_tiff(ifd0, /*little_endian=*/true);
//
// Entries are written in the order they are added (no sorting), values in the
// value field when they fit in four bytes and out of line otherwise.  Every
// directory object is written once: pointing at one that is already placed
// (an ancestor, itself) writes its offset again, so loops are easy to make.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ortix::test {

// TIFF field types.
enum tiff_type : uint16_t {
  tiff_byte = 1,
  tiff_ascii = 2,
  tiff_short = 3,
  tiff_long = 4,
  tiff_rational = 5,
  tiff_sbyte = 6,
  tiff_undefined = 7,
  tiff_sshort = 8,
  tiff_slong = 9,
  tiff_srational = 10,
  tiff_float = 11,
  tiff_double = 12,
};

class tiff_ifd;

// A maker note: prefix bytes, then a directory.  Its value offsets count
// from the start of the file unless the note carries a TIFF header of its
// own (the Nikon form), in which case they count from that header.
struct tiff_maker_note {
  std::vector<uint8_t> prefix;
  bool little_endian = true; // byte order of the note's entries (and header)
  bool own_header = false;   // a TIFF header follows the prefix, the IFD follows it
  tiff_ifd* ifd = nullptr;
  std::vector<uint8_t> bytes_after; // appended after the directory
};

class tiff_ifd {
public:
  // Values of 1-, 2- or 4-byte elements; count = number of elements.
  tiff_ifd& bytes(uint16_t tag, std::vector<uint8_t> values, uint16_t type = tiff_undefined);
  tiff_ifd& ascii(uint16_t tag, const std::string& text); // NUL appended
  tiff_ifd& u16(uint16_t tag, std::vector<uint32_t> values, uint16_t type = tiff_short);
  tiff_ifd& u32(uint16_t tag, std::vector<uint32_t> values, uint16_t type = tiff_long);
  // Numerator / denominator pairs, stored as two 32-bit words each.
  tiff_ifd& rational(uint16_t tag, std::vector<std::pair<int64_t, int64_t>> values,
                     uint16_t type = tiff_rational);
  // Offsets of other directories (sub-IFDs 330, EXIF 34665, DNG private
  // 50740 ...), one LONG per directory.
  tiff_ifd& ifds(uint16_t tag, std::vector<const tiff_ifd*> children);
  tiff_ifd& maker_note(const tiff_maker_note* note, uint16_t tag = 37500);
  // An entry written exactly as given: count and the 4-byte value field
  // (a hand-made offset, a count that lies ...).
  tiff_ifd& raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t value_field);

  // The next directory of the chain (0 = end of chain).
  const tiff_ifd* next = nullptr;
  // Overrides the entry count written (for counts that lie).
  int count_override = -1;

  struct entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    unsigned element_size = 1; // bytes per element of elements
    std::vector<int64_t> elements;
    std::vector<const tiff_ifd*> children;
    const tiff_maker_note* note = nullptr;
    bool raw = false;
    uint32_t raw_value = 0;
  };
  std::vector<entry> entries;
};

// A TIFF file: header ("II" or "MM", 42, first IFD at 8) and the chain from
// first.  place_at is where the bytes will sit in the final file (maker notes
// other than the Nikon form hold absolute offsets); offsets in the TIFF count
// from its header.
std::vector<uint8_t> build_tiff(const tiff_ifd& first, bool little_endian = true,
                                size_t place_at = 0);

// A directory and everything it points to, laid out as if its first byte sat
// at file offset at, with offsets counted from origin.
std::vector<uint8_t> build_ifd(const tiff_ifd& ifd, bool little_endian, size_t at, size_t origin);

} // namespace ortix::test
