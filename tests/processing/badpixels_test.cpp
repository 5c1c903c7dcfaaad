// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/limits.h"
#include "mosaic_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;
namespace fs = std::filesystem;

namespace {

// Runs in dir for the lifetime of the guard.
class working_dir {
public:
  explicit working_dir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~working_dir() { fs::current_path(saved_); }

private:
  fs::path saved_;
};

void write_text(const fs::path& p, const std::string& text) {
  write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
}

// Samples that vary non-linearly with the position and differ by color
// code, so that a mean tells which neighbours it took.
std::array<int, 4> numbered(int row, int col) {
  int v = 100 + 7 * row * row + 3 * col * col;
  return {v, v + 1000, v + 2000, v + 3000};
}

// A 7 x 8 Bayer picture as the decoder leaves it, codes 0 1 / 3 2 (the green
// beside blue carries code 3), taken at the given time.
void make_raw(context& ctx, int32_t capture_time) {
  make_mosaic(ctx, 7, 8, 0xB4B4B4B4, 3, numbered);
  ctx.fs.capture_time = capture_time;
}

int sample(context& ctx, int row, int col) {
  return cell(ctx, row, col)[static_cast<size_t>(color_at(ctx, row, col))];
}

// Mean of the samples at the (row, col) positions, truncated.
int mean_of(context& ctx, const std::vector<std::pair<int, int>>& sites) {
  int total = 0;
  for (auto [r, c] : sites) total += sample(ctx, r, c);
  return total / static_cast<int>(sites.size());
}

// Marks a site as stuck at full scale.
void make_hot(context& ctx, int row, int col) {
  cell(ctx, row, col)[static_cast<size_t>(color_at(ctx, row, col))] = 65000;
}

} // namespace

TEST(BadPixels, FoundInAParentDirectoryOfTheWorkingDirectory) {
  temp_dir tmp;
  fs::create_directories(tmp / "a" / "b");
  write_text(tmp / ".badpixels", "3 4 0\n");
  test_context t;
  make_raw(*t, 1000);
  make_hot(*t, 4, 3);
  {
    working_dir cwd(tmp / "a" / "b");
    fix_bad_pixels(*t);
  }
  EXPECT_EQ(sample(*t, 4, 3),
            mean_of(*t, {{2, 1}, {2, 3}, {2, 5}, {4, 1}, {4, 5}, {6, 1}, {6, 3}, {6, 5}}));
}

TEST(BadPixels, RepairsByColorAndRadius) {
  struct {
    const char* name;
    int row, col;
    std::vector<std::pair<int, int>> sites;
  } cases[] = {
      // A red site has no red within radius 1: the eight reds at radius 2.
      {"red", 2, 2, {{0, 0}, {0, 2}, {0, 4}, {2, 0}, {2, 4}, {4, 0}, {4, 2}, {4, 4}}},
      {"blue", 3, 3, {{1, 1}, {1, 3}, {1, 5}, {3, 1}, {3, 5}, {5, 1}, {5, 3}, {5, 5}}},
      // The greens' radius-1 diagonals carry the other green code, so each
      // green takes the greens of its own code at radius 2.
      {"green 1", 2, 3, {{0, 1}, {0, 3}, {0, 5}, {2, 1}, {2, 5}, {4, 1}, {4, 3}, {4, 5}}},
      {"green 3", 3, 4, {{1, 2}, {1, 4}, {1, 6}, {3, 2}, {3, 6}, {5, 2}, {5, 4}, {5, 6}}},
      // The corner and the last column use the sites that exist.
      {"corner", 0, 0, {{0, 2}, {2, 0}, {2, 2}}},
      {"right edge", 5, 7, {{3, 5}, {3, 7}, {5, 5}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    temp_dir tmp;
    write_text(tmp / ".badpixels", std::to_string(k.col) + " " + std::to_string(k.row) + " 0\n");
    test_context t;
    make_raw(*t, 1000);
    make_hot(*t, k.row, k.col);
    working_dir cwd(tmp.path());
    fix_bad_pixels(*t);
    EXPECT_EQ(sample(*t, k.row, k.col), mean_of(*t, k.sites));
  }
}

TEST(BadPixels, EntriesApplyByPlaceAndTime) {
  temp_dir tmp;
  write_text(tmp / ".badpixels",
             "# column row timestamp\n"
             "2 2 0   # always\n"
             "4 2 1000\n" // listed at the capture time: applies
             "6 2 1001\n" // one second after the picture: not yet bad
             "8 2 0\n"    // column outside the picture
             "2 7 0\n"    // row outside the picture
             "-1 0 0\n"
             "4 4\n" // two numbers only
             "x 4 4 0\n"
             "\n"
             "   2\t4\t0 trailing\n");
  test_context t;
  make_raw(*t, 1000);
  t->opt.opt_verbose = 1;
  for (auto [r, c] : {std::pair{2, 2}, {2, 4}, {2, 6}, {4, 2}}) make_hot(*t, r, c);
  const cell_buffer before = t->fs.pixels;
  {
    working_dir cwd(tmp.path());
    fix_bad_pixels(*t);
  }
  EXPECT_EQ(t.err_text(), "Fixed bad pixels at: 2,2 4,2 2,4\n");
  int changed = 0;
  for (size_t i = 0; i < before.size(); i++) changed += before[i] != t->fs.pixels[i];
  EXPECT_EQ(changed, 3);
  EXPECT_EQ(sample(*t, 2, 6), 65000);
}

TEST(BadPixels, HalfSizeCellsHoldTheSites) {
  // With half_grid the listed sensor site lives in cell (row/2, col/2).
  temp_dir tmp;
  write_text(tmp / ".badpixels", "2 2 0\n");
  test_context t;
  file_state& f = t->fs;
  f.cfa_pattern = 0xB4B4B4B4;
  f.image_width = f.image_height = 6;
  f.half_grid = 1;
  f.grid_width = f.grid_height = 3;
  f.pixels.assign(9, pixel4{});
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      f.pixels[static_cast<size_t>(r * 3 + c)][0] = uint16_t(1000 * (r * 3 + c + 1));
  working_dir cwd(tmp.path());
  fix_bad_pixels(*t);
  // Reds at radius 2 from site (2, 2): cells (0..2, 0..2) other than (1, 1).
  EXPECT_EQ(f.pixels[4][0], (1000 + 2000 + 3000 + 4000 + 6000 + 7000 + 8000 + 9000) / 8);
}

TEST(BadPixels, NothingWithoutAListOrAMosaic) {
  temp_dir tmp;
  fs::create_directories(tmp / "empty");
  write_text(tmp / "list", "");
  test_context t;
  make_raw(*t, 1000);
  const cell_buffer before = t->fs.pixels;
  {
    working_dir cwd(tmp / "empty");
    fix_bad_pixels(*t);
  }
  EXPECT_EQ(t->fs.pixels, before);

  // A full-color picture is never repaired, even with a list present.
  write_text(tmp / ".badpixels", "1 1 0\n");
  t->fs.cfa_pattern = 0;
  t->opt.opt_verbose = 1;
  {
    working_dir cwd(tmp.path());
    fix_bad_pixels(*t);
  }
  EXPECT_EQ(t->fs.pixels, before);
  EXPECT_EQ(t.err_text(), "");
}

// A ".badpixels" that is not a regular file of bounded size owned by the user
// or by root is passed over as if absent (the list above it is used): a FIFO
// or a device would block or never end, and anyone may write to /tmp.
TEST(BadPixels, OnlyBoundedFilesOfTheUserOrRootAreRead) {
  struct candidate {
    const char* what;
    std::function<bool(const fs::path&)> make; // false: cannot be made by this user
  } candidates[] = {
      {"FIFO", [](const fs::path& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"device",
       [](const fs::path& p) {
         fs::create_symlink("/dev/zero", p);
         return true;
       }},
      {"directory", [](const fs::path& p) { return fs::create_directory(p); }},
      {"oversized file",
       [](const fs::path& p) {
         write_text(p, "3 4 0\n");
         fs::resize_file(p, uintmax_t(limits::max_badpixels_bytes) + 1);
         return true;
       }},
      {"another user's file",
       [](const fs::path& p) {
         write_text(p, "3 4 0\n");
         return chown(p.c_str(), 4242, 4242) == 0 && geteuid() != 4242;
       }},
  };
  for (const auto& c : candidates) {
    temp_dir tmp;
    fs::create_directories(tmp / "shared");
    // The list above marks another site; the candidate, if read, would
    // repair (4, 3).
    write_text(tmp / ".badpixels", "5 2 0\n");
    if (!c.make(tmp / "shared" / ".badpixels")) {
      // Only giving a file away needs privileges.
      std::printf("skipped: %s cannot be made here\n", c.what);
      continue;
    }
    test_context t;
    make_raw(*t, 1000);
    make_hot(*t, 4, 3);
    make_hot(*t, 2, 5);
    {
      working_dir cwd(tmp / "shared");
      fix_bad_pixels(*t);
    }
    EXPECT_EQ(sample(*t, 4, 3), 65000) << c.what << " was read";
    EXPECT_NE(sample(*t, 2, 5), 65000) << c.what << ": the list above was not used";
  }
}
