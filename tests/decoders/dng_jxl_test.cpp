// SPDX-License-Identifier: MIT
// libjxl is opened on the first JPEG XL piece: the program does not load it
// at start-up, the soname the build found opens with every entry point the
// decoder calls, and a library that is absent or lacks them is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "decoders/dng_codecs.h"

namespace ortix {
namespace {

// What the dynamic linker would load for the program, as ldd lists it.
std::string libraries_loaded_at_start() {
  std::string cmd = "LD_TRACE_LOADED_OBJECTS=1 ";
  cmd += ORTIX_BINARY;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(JpegXlLibrary, IsNotLoadedWhenTheProgramStarts) {
  const std::string loaded = libraries_loaded_at_start();
  ASSERT_NE(loaded.find("libc.so"), std::string::npos) << loaded;
  EXPECT_EQ(loaded.find("libjxl"), std::string::npos) << loaded;
  EXPECT_EQ(loaded.find("libhwy"), std::string::npos) << loaded;
}

TEST(JpegXlLibrary, OpensByTheBuildsSonameAndRefusesOtherLibraries) {
  EXPECT_NE(std::string(jpeg_xl_library_name()).find("libjxl.so."), std::string::npos);
  EXPECT_TRUE(jpeg_xl_library_opens(jpeg_xl_library_name()));
  EXPECT_TRUE(jpeg_xl_available());
  EXPECT_FALSE(jpeg_xl_library_opens("libortix-absent.so.0"));
  // Present, but without the decoder's entry points.
  EXPECT_FALSE(jpeg_xl_library_opens("libz.so.1"));
}

} // namespace
} // namespace ortix
