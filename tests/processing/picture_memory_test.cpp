// SPDX-License-Identifier: MIT
// The picture buffer a file is decoded into.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/readers.h"
#include "processing/processing.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::test_context;

TEST(PictureMemory, ZeroFilledWhateverTheLastFileLeft) {
  // Sizes below and above the one from which the threads fault the memory
  // in, each over a buffer the previous file filled.
  for (uint64_t cells : {uint64_t(0), uint64_t(1), uint64_t(1000), uint64_t(5) << 20}) {
    SCOPED_TRACE(cells);
    test_context t;
    t->worker_threads = 4;
    t->fs.pixels.assign(size_t(3) << 20, pixel4{7, 7, 7, 7});
    allocate_picture(*t, cells, "main()");
    ASSERT_EQ(t->fs.pixels.size(), cells);
    EXPECT_TRUE(std::all_of(t->fs.pixels.begin(), t->fs.pixels.end(),
                            [](const pixel4& p) { return p == pixel4{}; }));
  }
}

TEST(PictureMemory, TooLargeAbandonsTheFile) {
  test_context t({}, "big.raw");
  EXPECT_THROW(allocate_picture(*t, uint64_t(1) << 62, "main()"), abandon_file);
  EXPECT_EQ(t.err_text(),
            "big.raw: Size limit exceeded in main() (at most 2147483648 bytes per allocation)\n");
}
