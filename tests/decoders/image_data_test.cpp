// SPDX-License-Identifier: MIT
// Files whose image data is missing, cut short or far too small for the
// picture they claim: refused before the pixel buffer is allocated, or
// written with a warning and status 2; complete files say nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ljpeg_encoder.h"
#include "parsers/tiff_fixture.h"
#include "test_util.h"

using namespace ortix::test;
namespace fs = std::filesystem;

namespace {

// A CFA DNG of the given size whose raw image (a sub-IFD) is `data`, placed
// after the directories; compression 1 reads it as 16-bit rows, 7 as a
// lossless JPEG tile.  data_at, when given, replaces the data's offset.
std::vector<uint8_t> dng(uint32_t width, uint32_t height, uint16_t compression,
                         const std::vector<uint8_t>& data, int64_t data_at = -1) {
  auto build = [&](uint32_t at) {
    tiff_ifd raw;
    raw.u32(256, {width}).u32(257, {height}).u16(258, {compression == 1 ? 16u : 12u});
    raw.u16(259, {compression}).u16(262, {32803}).u16(277, {1});
    raw.u16(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}, tiff_byte);
    raw.u32(compression == 1 ? 273 : 324, {at});
    if (compression == 1) raw.u32(279, {static_cast<uint32_t>(data.size())});
    tiff_ifd ifd0;
    ifd0.bytes(50706, {1, 1, 0, 0}, tiff_byte).ascii(271, "Test").ascii(272, "Cam");
    ifd0.ifds(330, {&raw});
    return build_tiff(ifd0, true);
  };
  auto file = build(0);
  file = build(data_at >= 0 ? static_cast<uint32_t>(data_at) : static_cast<uint32_t>(file.size()));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

std::vector<uint8_t> rows16(size_t samples) {
  std::vector<uint8_t> d;
  for (size_t i = 0; i < samples; i++) {
    uint16_t v = static_cast<uint16_t>((i * 37) % 4096);
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
  }
  return d;
}

std::vector<uint8_t> ljpeg_tile(int width, int height) {
  std::vector<uint16_t> samples(size_t(width) * size_t(height));
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<uint16_t>((i * 131) % 4096);
  ljpeg_params p;
  p.width = width;
  p.height = height;
  return encode_ljpeg(p, samples);
}

std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t drop) {
  v.resize(v.size() - drop);
  return v;
}

// Runs ortix on one file with the address space bounded (unless sanitized):
// the status, or 128 + the signal.
int run_bounded(const fs::path& dir, const std::string& name, rlim_t bytes) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!sanitized) {
      rlimit mem{bytes, bytes};
      setrlimit(RLIMIT_AS, &mem);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen("stderr.txt", "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(127);
    std::string program = ORTIX_BINARY;
    std::vector<char*> argv{program.data(), const_cast<char*>(name.c_str()), nullptr};
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(ImageData, MissingOrShortDataIsRefusedOrWarned) {
  const std::vector<uint8_t> tile = ljpeg_tile(64, 48);
  struct data_case {
    const char* what;
    std::vector<uint8_t> file;
    int status;
    std::string message; // after "x.dng"
  } cases[] = {
      {"complete rows", dng(64, 48, 1, rows16(64 * 48)), 0, ""},
      {"complete lossless tile", dng(64, 48, 7, tile), 0, ""},
      {"rows cut short", dng(64, 48, 1, rows16(64 * 30)), 2, ": image data ends early\n"},
      {"last row one byte short", dng(64, 48, 1, cut(rows16(64 * 48), 1)), 2,
       ": image data ends early\n"},
      {"lossless stream cut short", dng(64, 48, 7, cut(tile, tile.size() / 2)), 2,
       ": image data ends early\n"},
      {"strip offset past the end", dng(64, 48, 1, rows16(64), 1 << 20), 1, ": no image data\n"},
      {"strip offset at the end", dng(64, 48, 1, {}), 1, ": no image data\n"},
      {"tile offset past the end", dng(64, 48, 7, tile, 1 << 20), 2, ": image data ends early\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_file(dir / "x.dng", c.file);
    auto r = run_ortix({"x.dng"}, dir.path().string());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.message.empty() ? "" : "x.dng" + c.message) << c.what;
    // A warned file still has its picture; a refused one has none.
    EXPECT_EQ(fs::exists(dir / "x.ppm"), c.status != 1) << c.what;
  }
}

// A few hundred bytes claiming 16000 x 16000 would take 2 GB for a picture
// of filler: refused before the allocation, well within 1 GB.
TEST(ImageData, DecompressionBombsAreRefusedBeforeAllocating) {
  const std::vector<uint8_t> small_tile = ljpeg_tile(16, 8);
  struct bomb {
    const char* what;
    std::vector<uint8_t> file;
  } bombs[] = {
      {"uncompressed", dng(16000, 16000, 1, rows16(40))},
      {"lossless JPEG", dng(16000, 16000, 7, small_tile)},
  };
  for (const auto& b : bombs) {
    temp_dir dir;
    write_file(dir / "bomb.dng", b.file);
    EXPECT_LT(b.file.size(), 1000u) << b.what;
    EXPECT_EQ(run_bounded(dir.path(), "bomb.dng", rlim_t(1) << 30), 1) << b.what;
    auto err = read_file(dir / "stderr.txt");
    std::string text(err.begin(), err.end());
    EXPECT_EQ(text.rfind("bomb.dng: image data of ", 0), 0u) << b.what << ": " << text;
    EXPECT_NE(text.find("cannot hold a 16000 x 16000 picture"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "bomb.ppm")) << b.what;
  }
}

// The samples without their image data say so and write nothing; the
// complete ones say nothing and decode with status 0.
TEST(ImageData, SamplesAreJudgedByWhatTheyHold) {
  ORTIX_REQUIRE_SAMPLES();
  struct without_data {
    const char* name;
    const char* message;
  } emptied[] = {
      {"Canon_EOS350D_exiftool.cr2", ": no image data\n"},
      // Every sample of its compressed rows costs five bits or more.
      {"Leaf_Credo40_exiftool.iiq",
       ": image data of 3344 bytes cannot hold a 7320 x 5484 picture\n"},
  };
  for (const without_data& f : emptied) {
    auto r = run_ortix({"-c", (samples_dir() / f.name).string()});
    EXPECT_EQ(r.status, 1) << f.name;
    EXPECT_TRUE(r.err.ends_with(f.message)) << f.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << f.name;
  }
  std::ifstream manifest(samples_dir() / "MANIFEST.tsv");
  std::string line;
  int complete = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string file, bytes, make, model, size, kind;
    std::getline(fields, file, '\t');
    std::getline(fields, bytes, '\t');
    std::getline(fields, make, '\t');
    std::getline(fields, model, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, kind, '\t');
    if (kind != "full") continue;
    complete++;
    auto r = run_ortix({"-h", "-c", (samples_dir() / file).string()});
    for (const char* said : {": no image data", ": image data ends early", " cannot hold a "})
      EXPECT_EQ(r.err.find(said), std::string::npos) << file << ": " << r.err;
    EXPECT_NE(r.status, 2) << file;
  }
  EXPECT_GT(complete, 10);
}
