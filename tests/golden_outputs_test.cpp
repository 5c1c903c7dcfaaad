// SPDX-License-Identifier: MIT
// Golden outputs: every sample run with every option set of
// tests/golden/options.txt must give the exit status, the output files and
// the bytes (size and SHA-256) recorded in tests/golden/outputs.tsv, which
// tools/golden.sh writes and tests/golden/VERIFIED.md explains.  And the
// pictures of the samples verified against their embedded previews must
// still pass tools/compare_preview.py.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace ortix::test;

namespace {

// SHA-256 (FIPS 180-4), fed in pieces.
class sha256 {
public:
  void add(const uint8_t* p, size_t n) {
    length_ += n;
    while (n) {
      size_t take = std::min(n, block_.size() - used_);
      std::memcpy(block_.data() + used_, p, take);
      used_ += take, p += take, n -= take;
      if (used_ == block_.size()) compress(), used_ = 0;
    }
  }
  std::string hex() {
    uint64_t bits = length_ * 8;
    uint8_t one = 0x80, zero = 0;
    add(&one, 1);
    while (used_ != 56) add(&zero, 1);
    for (int i = 7; i >= 0; i--) {
      uint8_t b = uint8_t(bits >> (i * 8));
      add(&b, 1);
    }
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint32_t w : h_)
      for (int i = 28; i >= 0; i -= 4) s += digits[(w >> i) & 15];
    return s;
  }

private:
  static uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }
  void compress() {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
      w[i] = uint32_t(block_[i * 4]) << 24 | uint32_t(block_[i * 4 + 1]) << 16 |
             uint32_t(block_[i * 4 + 2]) << 8 | block_[i * 4 + 3];
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; i++) {
      uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += h;
  }
  std::array<uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<uint8_t, 64> block_{};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

std::string sha256_of_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  sha256 h;
  std::vector<char> buf(1 << 20);
  while (f) {
    f.read(buf.data(), std::streamsize(buf.size()));
    h.add(reinterpret_cast<const uint8_t*>(buf.data()), size_t(f.gcount()));
  }
  return h.hex();
}

std::string sha256_of(const std::string& s) {
  sha256 h;
  h.add(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  return h.hex();
}

const fs::path golden_dir = fs::path(ORTIX_SOURCE_DIR) / "tests" / "golden";

// The lines of a file that are neither empty nor comments.
std::vector<std::string> data_lines(const fs::path& p) {
  std::ifstream f(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

struct golden_row {
  std::string options, output, size, digest;
  int status = -1;
};

// The rows of the table by sample, in the table's order.
std::map<std::string, std::vector<golden_row>> golden_table() {
  std::map<std::string, std::vector<golden_row>> table;
  for (const std::string& line : data_lines(golden_dir / "outputs.tsv")) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    if (f.size() != 6) {
      ADD_FAILURE() << "outputs.tsv: not six fields: " << line;
      continue;
    }
    table[f[0]].push_back({f[1], f[3], f[4], f[5], std::stoi(f[2])});
  }
  return table;
}

std::vector<std::string> split_options(const std::string& options) {
  std::vector<std::string> args;
  if (options == "-") return args;
  std::stringstream in(options);
  for (std::string a; in >> a;) args.push_back(a);
  return args;
}

// What one run left beside its input: output suffix -> size and digest.
struct run_outputs {
  int status = -1;
  std::map<std::string, std::pair<std::string, std::string>> files;
};

run_outputs run_sample(const std::string& sample, const std::vector<std::string>& options) {
  temp_dir dir;
  fs::create_symlink(samples_dir() / sample, dir / sample);
  std::vector<std::string> args = options;
  args.push_back(sample);
  run_outputs r;
  r.status = run_ortix(args, dir.path().string()).status;
  std::string stem = fs::path(sample).stem().string();
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    std::string suffix = name.rfind(stem, 0) == 0 ? name.substr(stem.size()) : name;
    r.files[suffix] = {std::to_string(e.file_size()), sha256_of_file(e.path())};
  }
  return r;
}

class GoldenOutputs : public testing::TestWithParam<std::string> {};

} // namespace

TEST(GoldenOutputs, DigestsOfKnownMessages) {
  const struct {
    std::string message, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks, the padding spilling into the second.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_of(c.message), c.digest) << c.message.size();
}

// The table must hold every sample and, for each that decodes, every option
// set; a sample that does not decode has its one default row.
TEST(GoldenOutputs, TableCoversEverySampleAndOptionSet) {
  ORTIX_REQUIRE_SAMPLES();
  std::vector<std::string> option_sets = data_lines(golden_dir / "options.txt");
  ASSERT_FALSE(option_sets.empty());
  auto table = golden_table();
  std::set<std::string> samples;
  for (const std::string& s : sample_names()) samples.insert(s);
  for (const auto& [sample, rows] : table)
    EXPECT_TRUE(samples.count(sample)) << sample << " is in the table but not among the samples";
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    auto it = table.find(sample);
    if (it == table.end()) {
      ADD_FAILURE() << "no golden rows: run tools/golden.sh";
      continue;
    }
    std::vector<std::string> sets;
    for (const golden_row& row : it->second)
      if (sets.empty() || sets.back() != row.options) sets.push_back(row.options);
    bool decodes = it->second.front().output != "-";
    if (decodes)
      EXPECT_EQ(sets, option_sets);
    else
      EXPECT_EQ(sets, std::vector<std::string>{option_sets.front()});
  }
}

TEST_P(GoldenOutputs, MatchTheTable) {
  ORTIX_REQUIRE_SAMPLES();
  const std::string sample = GetParam();
  auto table = golden_table();
  auto it = table.find(sample);
  ASSERT_NE(it, table.end()) << "no golden rows for " << sample << ": run tools/golden.sh";
  std::map<std::string, std::vector<const golden_row*>> by_options;
  std::vector<std::string> order;
  for (const golden_row& row : it->second) {
    if (!by_options.count(row.options)) order.push_back(row.options);
    by_options[row.options].push_back(&row);
  }
  for (const std::string& options : order) {
    // Under the sanitizers, several times slower, the default picture and
    // the raw dump stand for the rest.
    if (sanitized && options != "-" && options != "-O -U") continue;
    SCOPED_TRACE(sample + " " + options);
    run_outputs got = run_sample(sample, split_options(options));
    const auto& rows = by_options[options];
    EXPECT_EQ(got.status, rows.front()->status);
    std::map<std::string, std::pair<std::string, std::string>> want;
    for (const golden_row* row : rows)
      if (row->output != "-") want[row->output] = {row->size, row->digest};
    for (const auto& [suffix, file] : want) {
      auto g = got.files.find(suffix);
      if (g == got.files.end()) {
        ADD_FAILURE() << "no " << suffix << " output";
        continue;
      }
      EXPECT_EQ(g->second.first, file.first) << suffix << " size";
      EXPECT_EQ(g->second.second, file.second) << suffix << " digest";
    }
    for (const auto& [suffix, file] : got.files)
      EXPECT_TRUE(want.count(suffix)) << "unexpected output " << suffix;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, GoldenOutputs, testing::ValuesIn(sample_names()), test_name);

namespace {

// Runs a program, standard output and error discarded; its exit status.
int run_quietly(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1), dup2(null, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The Debian interpreter, where python3-pil installs Pillow.
const char* const python = "/usr/bin/python3";
const fs::path compare_tool = fs::path(ORTIX_SOURCE_DIR) / "tools" / "compare_preview.py";

bool preview_tools_present() {
  return run_quietly({python, "-c", "import PIL"}) == 0 && run_quietly({"exiftool", "-ver"}) == 0;
}

// Decodes a sample with options into dir; the picture's path.
fs::path decode(const temp_dir& dir, const std::string& sample,
                const std::vector<std::string>& options, const std::string& as) {
  fs::path link = dir / (as + fs::path(sample).extension().string());
  std::error_code ec;
  fs::create_symlink(samples_dir() / sample, link, ec);
  std::vector<std::string> args = options;
  args.push_back(link.string());
  EXPECT_EQ(run_ortix(args).status, 0) << sample;
  return fs::path(link).replace_extension(".ppm");
}

int compare(const fs::path& raw, const fs::path& picture) {
  return run_quietly({python, compare_tool.string(), "--check", raw.string(), picture.string()});
}

} // namespace

// The complete Canon CRW samples hold a JPEG preview of the same shot; with
// the camera's white balance the decoded picture has its shape, its light
// and dark areas and no color cast against it.
TEST(PreviewComparison, CameraBalancedPicturesMatchTheirPreviews) {
  ORTIX_REQUIRE_SAMPLES();
  if (!preview_tools_present()) GTEST_SKIP() << "Pillow or exiftool absent";
  const char* const samples[] = {
      "Canon_PowerShotG2_CRW_0304.crw",  "Canon_PowerShotG2_CRW_0305.crw",
      "Canon_PowerShotS40_CRW_0101.crw", "Canon_PowerShotS40_CRW_0104.crw",
      "Canon_PowerShotS40_CRW_0105.crw", "Canon_PowerShotS40_CRW_0112.crw",
      "Canon_PowerShotS40_CRW_0113.crw"};
  for (const char* sample : samples) {
    if (sanitized && sample != samples[0]) continue;
    SCOPED_TRACE(sample);
    temp_dir dir;
    fs::path picture = decode(dir, sample, {"-w"}, "shot");
    EXPECT_EQ(compare(samples_dir() / sample, picture), 0);
  }
}

// A converted DNG's default picture (its own white balance and color
// calibration) looks like the preview its converter rendered: same aspect,
// same tones, no cast.
TEST(PreviewComparison, ConvertedDngMatchesItsPreviewByDefault) {
  ORTIX_REQUIRE_SAMPLES();
  if (!preview_tools_present()) GTEST_SKIP() << "Pillow or exiftool absent";
  temp_dir dir;
  const char* sample = "Canon_EOS6D_photoprism_lossy.dng";
  EXPECT_EQ(compare(samples_dir() / sample, decode(dir, sample, {}, "shot")), 0);
}

// The comparison must reject a picture of the wrong shape, of another scene
// and with a cast: each fault made on purpose from a good decode.
TEST(PreviewComparison, RejectsWrongShapeSceneAndColor) {
  ORTIX_REQUIRE_SAMPLES();
  if (!preview_tools_present()) GTEST_SKIP() << "Pillow or exiftool absent";
  const fs::path raw = samples_dir() / "Canon_PowerShotG2_CRW_0304.crw";
  temp_dir dir;
  EXPECT_EQ(
      compare(raw, decode(dir, "Canon_PowerShotG2_CRW_0304.crw", {"-w", "-t", "5"}, "turned")), 1)
      << "a picture turned 90 degrees";
  EXPECT_EQ(compare(raw, decode(dir, "Canon_PowerShotS40_CRW_0113.crw", {"-w"}, "other")), 1)
      << "another shot";
  // Daylight balance on this indoor shot leaves it orange.
  EXPECT_EQ(compare(raw, decode(dir, "Canon_PowerShotG2_CRW_0304.crw", {}, "daylight")), 1)
      << "a color cast";
  EXPECT_EQ(compare(samples_dir() / "Kodak_DC50_DC0010S.kdc",
                    decode(dir, "Kodak_DC50_DC0010S.kdc", {}, "kodak")),
            3)
      << "a file without a preview";
}
