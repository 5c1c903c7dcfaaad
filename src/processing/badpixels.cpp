// SPDX-License-Identifier: MIT
// Repair of sensor sites listed as defective in a ".badpixels" file.
//
// The list is plain text: "column row timestamp" per line, '#' starts a
// comment.  It is looked up in the working directory and then in every
// directory above it; the first one found is used.  Only a regular file of at
// most limits::max_badpixels_bytes, owned by the user or by root, counts as
// found: anything else there (a FIFO, a device, a stranger's file in a
// shared directory such as /tmp) is passed over as if absent, without
// opening it in a way that could block.  A listed site takes the mean of the
// nearest sites of the same filter color.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/limits.h"
#include "processing/processing.h"

namespace ortix {

namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The working directory, or an empty text when it cannot be obtained.
std::string working_directory() {
  std::string dir(256, '\0');
  for (;;) {
    if (getcwd(dir.data(), dir.size())) {
      dir.resize(std::strlen(dir.c_str()));
      return dir;
    }
    if (errno != ERANGE || dir.size() > (size_t(1) << 20)) return {};
    dir.resize(dir.size() * 2);
  }
}

bool acceptable(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size <= limits::max_badpixels_bytes &&
         (st.st_uid == geteuid() || st.st_uid == 0);
}

// Opens name when it is an acceptable list: checked before opening (so that
// no FIFO or device is opened at all), opened without blocking, and checked
// again on the open descriptor in case the name changed in between.
file_ptr open_list(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !acceptable(st)) return nullptr;
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !acceptable(st)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "r");
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  return file_ptr(f);
}

// Opens the first acceptable ".badpixels" from dir upwards to the root.
file_ptr open_badpixels(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return nullptr;
  size_t len = dir.size();
  if (len > 1 && dir[len - 1] == '/') len--;
  for (;;) {
    const bool root = len == 1;
    std::string name = root ? std::string("/.badpixels") : dir.substr(0, len) + "/.badpixels";
    if (file_ptr f = open_list(name)) return f;
    if (root) return nullptr;
    len = std::max<size_t>(dir.rfind('/', len - 1), 1);
  }
}

// Reads one decimal integer (leading blanks and a sign allowed), clamped to
// the range of long long; false when there is none.
bool parse_number(const char*& p, long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(p, &end, 10);
  if (end == p) return false;
  p = end;
  return true;
}

// Parses "column row timestamp" from a piece of a line, comment removed.
bool parse_entry(char* piece, long long& col, long long& row, long long& time) {
  if (char* hash = std::strchr(piece, '#')) *hash = 0;
  const char* p = piece;
  return parse_number(p, col) && parse_number(p, row) && parse_number(p, time);
}

} // namespace

void fix_bad_pixels(context& ctx) {
  file_state& fs = ctx.fs;
  if (!fs.cfa_pattern) return;
  file_ptr list = open_badpixels(working_directory());
  if (!list) return;

  auto sample = [&](int row, int col, int c) -> uint16_t* {
    size_t index = static_cast<size_t>(row >> fs.half_grid) * static_cast<size_t>(fs.grid_width) +
                   static_cast<size_t>(col >> fs.half_grid);
    if (index >= fs.pixels.size()) return nullptr;
    return &fs.pixels[index][static_cast<size_t>(c)];
  };

  bool reported = false;
  char piece[128];
  // The size was checked on opening; the reading keeps to it even if the
  // file grows meanwhile.
  int64_t left = limits::max_badpixels_bytes;
  while (left > 0 && std::fgets(piece, sizeof piece, list.get())) {
    left -= static_cast<int64_t>(std::strlen(piece)) + 1;
    long long col, row, time;
    if (!parse_entry(piece, col, row, time)) continue;
    if (col < 0 || col >= fs.image_width || row < 0 || row >= fs.image_height ||
        time > fs.capture_time)
      continue;
    const int r0 = static_cast<int>(row), c0 = static_cast<int>(col);
    const int c = color_at(fs.cfa_pattern, r0, c0);
    unsigned total = 0, count = 0;
    for (int radius = 1; radius <= 2 && count == 0; radius++) {
      for (int r = r0 - radius; r <= r0 + radius; r++) {
        for (int k = c0 - radius; k <= c0 + radius; k++) {
          if (r < 0 || r >= fs.image_height || k < 0 || k >= fs.image_width) continue;
          if ((r == r0 && k == c0) || color_at(fs.cfa_pattern, r, k) != c) continue;
          if (const uint16_t* v = sample(r, k, c)) {
            total += *v;
            count++;
          }
        }
      }
    }
    // A site with no same-colored neighbour within two cells keeps its value.
    uint16_t* bad = sample(r0, c0, c);
    if (count == 0 || !bad) continue;
    *bad = static_cast<uint16_t>(total / count);
    if (ctx.opt.opt_verbose) {
      if (!reported) std::fprintf(ctx.err, "Fixed bad pixels at:");
      std::fprintf(ctx.err, " %d,%d", c0, r0);
      reported = true;
    }
  }
  if (reported) std::fprintf(ctx.err, "\n");
}

} // namespace ortix
