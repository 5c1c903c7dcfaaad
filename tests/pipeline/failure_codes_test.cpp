// SPDX-License-Identifier: MIT
// A failed file leaves the code of the message that failed it, which the
// library reports; the command line prints the message as it always has.
#include <gtest/gtest.h>

#include "ortix/ortix.h"
#include "output/writers.h"
#include "pipeline/pipeline.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// A headerless file known by its size alone (644 x 484, 8-bit samples).
std::vector<uint8_t> headerless_shot() {
  std::vector<uint8_t> bytes(311696);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(16 + (i % 644) / 3 + (i / 644) / 8);
  return bytes;
}

} // namespace

TEST(FailureCodes, EachFailedFileLeavesItsMessagesCode) {
  const std::vector<uint8_t> shot = headerless_shot(), junk(100, 0x11);
  temp_dir dir;
  const std::string beside = (dir / "shot.ppm").string(); // its output would be the input
  struct row {
    const char* what;
    const std::vector<uint8_t>& bytes;
    std::string name;
    void (*setup)(context&);
    int status;
    message_code code;
    std::string err;
  };
  const row rows[] = {
      {"too many cells", shot, "shot.raw", [](context& c) { c.max_cells = 1000; }, 1,
       message_code::size_limit,
       "shot.raw: Size limit exceeded in main() (at most 1000 cells per picture)\n"},
      {"decoded", shot, "shot.raw", [](context& c) { c.opt.opt_stdout = true; }, 0,
       message_code::none, ""},
      {"no thumbnail", shot, "shot.raw", [](context& c) { c.opt.opt_thumbnail = true; }, 1,
       message_code::no_thumbnail, "shot.raw has no thumbnail.\n"},
      {"no timestamp", junk, "junk.raw",
       [](context& c) { c.opt.opt_set_timestamp = c.opt.opt_identify = true; }, 1,
       message_code::no_timestamp, "junk.raw has no timestamp.\n"},
      // Identification's verdict is not one of the table's messages.
      {"unsupported", junk, "junk.raw", [](context&) {}, 1, message_code::none,
       "junk.raw: unsupported file format.\n"},
      {"output over the input", shot, beside, [](context&) {}, 1, message_code::input_overwrite,
       beside + ": will not overwrite the input file\n"},
  };
  // One context for all, as a run has: each file starts without a failure.
  test_context t;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    t->opt = options{};
    t->max_cells = limits::max_pixels;
    r.setup(*t);
    const size_t before = t.err_text().size();
    EXPECT_EQ(process_stream(*t, r.name.c_str(), in_stream(r.bytes)), r.status);
    EXPECT_EQ(t->failure, r.code);
    EXPECT_EQ(t.err_text().substr(before), r.err);
  }
  EXPECT_TRUE(names_in(dir).empty());
}

TEST(FailureCodes, TheLibraryReportsTheCodeWithTheMessages) {
  struct row {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t max_cells;
    error_code code;
    std::string text;
  };
  const row rows[] = {
      {"too many cells", headerless_shot(), 1000, error_code::size_limit,
       "shot.raw: Size limit exceeded in main() (at most 1000 cells per picture)"},
      {"unsupported", std::vector<uint8_t>(100, 0x11), limits::max_pixels,
       error_code::not_decodable, "shot.raw: unsupported file format."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    decoder d = decoder::open_memory("shot.raw", r.bytes);
    picture_options p;
    p.limits.max_cells = r.max_cells;
    for (int call = 0; call < 2; call++) {
      try {
        if (call == 0)
          d.decode_picture(p);
        else
          d.decode_raw(p);
        ADD_FAILURE() << "decoded";
      } catch (const error& e) {
        EXPECT_EQ(e.code(), r.code);
        EXPECT_EQ(e.what(), r.text);
      }
    }
  }
}
