// SPDX-License-Identifier: MIT
// A file cut short by another program between the open and the decode: the
// library decodes what it opened, and never faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "ortix/ortix_c.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace ortix::test;

namespace {

// The decoded picture of the file, truncated to `cut_to` bytes after the open
// when cut_to is not negative; empty when the decode fails.
std::vector<uint8_t> decode(const fs::path& path, long cut_to) {
  std::vector<uint8_t> picture;
  ortix_decoder* d = ortix_new();
  if (!d) return picture;
  ortix_picture out{};
  if (ortix_open_file(d, path.c_str()) == ORTIX_OK &&
      (cut_to < 0 || ::truncate(path.c_str(), cut_to) == 0) &&
      ortix_decode(d, nullptr, &out) == ORTIX_OK) {
    const auto* p = static_cast<const uint8_t*>(out.data);
    picture.assign(p, p + out.size);
  }
  ortix_free(d);
  return picture;
}

} // namespace

TEST(ShrinkingInput, LibraryDecodesTheFileAsOpened) {
  const fs::path sample = samples_dir() / "Kodak_DC50_DC0008L.kdc";
  if (!fs::exists(sample)) GTEST_SKIP() << "sample absent";
  temp_dir dir;
  const fs::path path = dir / "cut.kdc";
  const std::vector<uint8_t> bytes = read_file(sample);
  write_file(path, bytes);
  const std::vector<uint8_t> whole = decode(path, -1);
  ASSERT_FALSE(whole.empty());
  // Cut to nothing, and to inside the header; a fault would end the child
  // with a signal instead of the exit status.
  for (long cut_to : {0L, 200L}) {
    write_file(path, bytes);
    EXPECT_EXIT(std::_Exit(decode(path, cut_to) == whole ? 0 : 3), testing::ExitedWithCode(0), "")
        << cut_to;
  }
}
