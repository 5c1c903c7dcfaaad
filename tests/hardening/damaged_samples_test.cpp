// Every real sample, truncated and bit-flipped, must end with a picture or a
// message and the matching exit status, within a time and memory bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace ortix::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr int truncations = 50;
constexpr int bit_flips = 200;
constexpr unsigned time_limit_seconds = 30;
constexpr rlim_t memory_limit = rlim_t(3) << 30;

struct outcome {
  bool exited = false;
  int status = -1;
  std::string err;
};

// Runs ortix with a CPU-time and address-space limit.
outcome run_limited(const std::vector<std::string>& args, const fs::path& cwd) {
  outcome o;
  fs::path err_path = cwd / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    rlimit cpu{time_limit_seconds, time_limit_seconds};
    setrlimit(RLIMIT_CPU, &cpu);
    if (!sanitized) {
      rlimit mem{memory_limit, memory_limit};
      setrlimit(RLIMIT_AS, &mem);
    }
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (!freopen(err_path.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<std::string> copy = args;
    std::string program = ORTIX_BINARY;
    std::vector<char*> argv{program.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  o.exited = WIFEXITED(status);
  o.status = o.exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto bytes = read_file(err_path);
  o.err.assign(bytes.begin(), bytes.end());
  return o;
}

std::vector<std::string> sample_names() {
  std::vector<std::string> names;
  fs::path dir = samples_dir();
  if (dir.empty()) return {"none"};
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() != ".tsv")
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string n;
  for (char c : info.param) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

class DamagedSample : public testing::TestWithParam<std::string> {};

// One damaged variant: a picture and status 0, or a message and status 1.
void check_variant(const std::vector<uint8_t>& bytes, const std::string& what,
                   const std::vector<std::string>& options) {
  temp_dir dir;
  write_file(dir / "damaged.raw", bytes);
  std::vector<std::string> args = options;
  args.push_back("damaged.raw");
  outcome o = run_limited(args, dir.path());
  ASSERT_TRUE(o.exited) << what << ": ended by signal " << o.status - 128 << "\n" << o.err;
  ASSERT_TRUE(o.status == 0 || o.status == 1) << what << ": status " << o.status;
  if (o.status == 0) {
    std::error_code ec;
    bool any = fs::exists(dir / "damaged.ppm", ec) || fs::exists(dir / "damaged.psd", ec);
    EXPECT_TRUE(any) << what << ": status 0 without a picture";
  } else {
    EXPECT_NE(o.err.find("damaged.raw"), std::string::npos)
        << what << ": status 1 without a message naming the file: " << o.err;
  }
}

} // namespace

TEST_P(DamagedSample, TruncatedAndBitFlipped) {
  ORTIX_REQUIRE_SAMPLES();
  const auto original = read_file(samples_dir() / GetParam());
  ASSERT_FALSE(original.empty());
  std::mt19937_64 rng(std::hash<std::string>{}(GetParam()));
  // Half-size pictures keep the sweep quick; a few variants take the full
  // default pipeline.
  const std::vector<std::string> quick = {"-h"}, full = {};
  for (int i = 0; i < truncations; i++) {
    size_t cut = original.size() * static_cast<size_t>(i) / truncations +
                 rng() % std::max<size_t>(1, original.size() / truncations);
    std::vector<uint8_t> bytes(original.begin(), original.begin() + static_cast<long>(cut));
    check_variant(bytes, "truncated at " + std::to_string(cut), i % 10 == 9 ? full : quick);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < bit_flips; i++) {
    auto bytes = original;
    // Headers decide the most: half of the flips fall in the first 4 KiB.
    size_t span = i % 2 ? bytes.size() : std::min<size_t>(bytes.size(), 4096);
    size_t at = rng() % span;
    bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    check_variant(bytes, "bit flipped at " + std::to_string(at), i % 40 == 39 ? full : quick);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, DamagedSample, testing::ValuesIn(sample_names()), test_name);
