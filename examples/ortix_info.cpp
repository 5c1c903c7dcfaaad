// SPDX-License-Identifier: MIT
// Prints what ortix finds in raw files and decodes each to a picture:
//   ortix_info IMG_0001.CRW ...
// Build against the installed library:
//   c++ -std=c++17 ortix_info.cpp $(pkg-config --cflags --libs ortix) -o ortix_info
#include <cstdio>
#include <ortix/ortix.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s raw-file...\n", argv[0]);
    return 2;
  }
  std::printf("ortix library %s\n", ortix::version());
  int status = 0;
  for (int i = 1; i < argc; i++) {
    try {
      ortix::decoder d = ortix::decoder::open_file(argv[i]);
      ortix::identity id = d.identify();
      std::printf("%s: %s %s, raw %d x %d, %d colors%s%s\n", argv[i], id.make.c_str(),
                  id.model.c_str(), id.raw_width, id.raw_height, id.raw_colors,
                  id.filter_letters.empty() ? "" : ", filter ", id.filter_letters.c_str());
      ortix::picture p = d.decode();
      unsigned long long sum[3] = {0, 0, 0};
      for (size_t k = 0; k < p.data8.size(); k++) sum[k % 3] += p.data8[k];
      const double n = double(p.width) * p.height;
      std::printf("  picture %d x %d, %d bits, mean RGB %.1f %.1f %.1f\n", p.width, p.height,
                  p.bits, n ? sum[0] / n : 0.0, n ? sum[1] / n : 0.0, n ? sum[2] / n : 0.0);
      if (auto t = d.thumbnail())
        std::printf("  thumbnail %zu bytes (%s)\n", t->bytes.size(), t->extension.c_str());
      for (const std::string& w : d.warnings()) std::printf("  warning: %s\n", w.c_str());
    } catch (const ortix::error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      status = 1;
    }
  }
  return status;
}
