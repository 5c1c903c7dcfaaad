// SPDX-License-Identifier: MIT
// Bad-pixel repair as the program runs it: the list is found from the
// working directory upwards, whatever directory the raw file is in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_util.h"

using namespace ortix::test;
namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& p, const std::string& text) {
  write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
}

// The scaled dump (-P) of a headerless 644 x 484 file, run in cwd.
std::vector<uint8_t> scaled_dump(const fs::path& raw, const fs::path& cwd, std::string& err) {
  run_result r = run_ortix({"-v", "-P", "-U", raw.string()}, cwd.string());
  EXPECT_EQ(r.status, 0) << r.err;
  err = r.err;
  fs::path bin = raw;
  bin.replace_extension(".bin");
  auto bytes = read_file(bin);
  fs::remove(bin);
  return bytes;
}

} // namespace

TEST(BadPixelsPipeline, ListAboveTheWorkingDirectoryRepairsThatSiteOnly) {
  temp_dir dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "work" / "deep");
  std::vector<uint8_t> bytes(311696);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(16 + (i % 644) / 3 + (i / 644) / 8);
  bytes[20 * 644 + 10] = 250; // a hot site at column 10, row 20
  const fs::path raw = dir / "in" / "vga.raw";
  write_file(raw, bytes);

  std::string err;
  const auto before = scaled_dump(raw, dir / "work" / "deep", err);
  EXPECT_EQ(err.find("Fixed bad pixels"), std::string::npos);

  // The list beside the raw file plays no part; the one above the working
  // directory does.
  write_text(dir / "in" / ".badpixels", "30 30 0\n");
  write_text(dir / "work" / ".badpixels", "# hot since the start\n10 20 0\n");
  const auto after = scaled_dump(raw, dir / "work" / "deep", err);
  EXPECT_NE(err.find("Fixed bad pixels at: 10,20\n"), std::string::npos) << err;

  ASSERT_EQ(before.size(), after.size());
  ASSERT_EQ(before.size(), 8u + 8u * 644 * 484);
  std::vector<size_t> changed_cells;
  for (size_t i = 8; i < before.size(); i += 8)
    if (!std::equal(before.begin() + long(i), before.begin() + long(i + 8),
                    after.begin() + long(i)))
      changed_cells.push_back((i - 8) / 8);
  EXPECT_EQ(changed_cells, std::vector<size_t>{20 * 644 + 10});
}
