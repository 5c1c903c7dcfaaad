// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <span>

#include "parsers/tag_index.h"
#include "parsers/tiff_internal.h"

using namespace ortix;

namespace {

// The first handler of tag in the tables, searched one after the other.
template <class Handler>
const Handler* first_of(std::initializer_list<std::span<const Handler>> tables, unsigned tag) {
  // Goes through the tables in list order and each table in entry order, so a repeated tag yields
  // its earliest handler. This slow search is the reference for tag_index.
  for (std::span<const Handler> t : tables)
    for (const Handler& h : t)
      if (h.tag == tag) return &h;
  return nullptr;
}

struct named {
  unsigned tag;
  int name;
};

} // namespace

TEST(TagIndex, FindsTheFirstHandlerOfEachTag) {
  // Tags repeated inside a table and across tables, unsorted, at both ends
  // of the range.
  const named first[] = {{7, 1}, {3, 2}, {7, 3}, {0, 4}, {65535, 5}};
  // Tag 3 must give name 2 rather than 6, tag 7 name 1 rather than 3, and tag 0 name 4 rather than
  // 8.
  const named second[] = {{3, 6}, {9, 7}, {0, 8}, {1, 9}};
  const named empty[1] = {{0, 0}};
  const tag_index<named> index({first, second, std::span<const named>(empty, 0)});
  // Also asks for 65536, one past the 16-bit range, which must give null and not wrap round to tag
  // 0.
  for (unsigned tag = 0; tag < 65537; tag++) {
    const named* want = first_of<named>({first, second}, tag);
    const named* got = index.find(tag);
    ASSERT_EQ(got == nullptr, want == nullptr) << tag;
    if (want) {
      EXPECT_EQ(got->name, want->name) << tag;
    }
  }
}

TEST(TagIndex, DirectoryHandlersAsTheFamiliesListThem) {
  const std::initializer_list<std::span<const ifd_tag_handler>> families = {
      baseline_tag_handlers(), exif_tag_handlers(), dng_tag_handlers(), private_tag_handlers()};
  const tag_index<ifd_tag_handler> index(families);
  int found = 0;
  for (unsigned tag = 0; tag < 65536; tag++) {
    const ifd_tag_handler* want = first_of(families, tag);
    const ifd_tag_handler* got = index.find(tag);
    ASSERT_EQ(got == nullptr, want == nullptr) << tag;
    if (!want) continue;
    EXPECT_EQ(got->handle, want->handle) << tag;
    found++;
  }
  // Keeps the test from passing on empty tables, where nothing would be compared.
  EXPECT_GT(found, 40);
}
