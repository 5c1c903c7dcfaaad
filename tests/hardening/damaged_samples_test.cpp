// SPDX-License-Identifier: MIT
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

// The sanitizer build, several times slower, runs a fifth of the sweep.
constexpr int truncations = sanitized ? 10 : 50;
constexpr int bit_flips = sanitized ? 40 : 200;
// The processor time of a run, all its threads counted; ThreadSanitizer
// makes that some ten times as much.
#if defined(__SANITIZE_THREAD__)
constexpr unsigned time_limit_seconds = 300;
#else
constexpr unsigned time_limit_seconds = 30;
#endif
constexpr rlim_t memory_limit = rlim_t(3) << 30;

class DamagedSample : public testing::TestWithParam<std::string> {};

struct variant {
  std::string what;
  std::vector<uint8_t> bytes;
  std::vector<std::string> options;
};

// Variants run this many at a time, each in its own directory.
constexpr size_t concurrent_runs = 2;

struct running {
  pid_t pid;
  const variant* v;
  std::unique_ptr<temp_dir> dir;
};

pid_t start(const variant& v, const fs::path& cwd) {
  write_file(cwd / "damaged.raw", v.bytes);
  pid_t pid = fork();
  if (pid == 0) {
    rlimit cpu{time_limit_seconds, time_limit_seconds};
    setrlimit(RLIMIT_CPU, &cpu);
    if (!sanitized) {
      rlimit mem{memory_limit, memory_limit};
      setrlimit(RLIMIT_AS, &mem);
    }
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (!freopen("stderr.txt", "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<std::string> args = v.options;
    args.push_back("damaged.raw");
    std::string program = ORTIX_BINARY;
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// A damaged variant must end with a picture and status 0, with a picture, a
// message naming the file and status 2 (data ended early), or with a message
// naming the file and status 1.
void check(const running& r, int wait_status) {
  const std::string& what = r.v->what;
  auto err_bytes = read_file(r.dir->path() / "stderr.txt");
  std::string err(err_bytes.begin(), err_bytes.end());
  ASSERT_TRUE(WIFEXITED(wait_status))
      << what << ": ended by signal " << WTERMSIG(wait_status) << "\n"
      << err;
  int status = WEXITSTATUS(wait_status);
  ASSERT_TRUE(status >= 0 && status <= 2) << what << ": status " << status;
  if (status != 1) {
    std::error_code ec;
    bool any = fs::exists(r.dir->path() / "damaged.ppm", ec) ||
               fs::exists(r.dir->path() / "damaged.psd", ec);
    EXPECT_TRUE(any) << what << ": status " << status << " without a picture";
  }
  if (status != 0) {
    EXPECT_NE(err.find("damaged.raw"), std::string::npos)
        << what << ": status " << status << " without a message naming the file: " << err;
  }
}

void run_all(const std::vector<variant>& variants) {
  std::vector<running> active;
  size_t next = 0;
  while (next < variants.size() || !active.empty()) {
    while (next < variants.size() && active.size() < concurrent_runs) {
      auto dir = std::make_unique<temp_dir>();
      pid_t pid = start(variants[next], dir->path());
      active.push_back({pid, &variants[next], std::move(dir)});
      next++;
    }
    int wait_status = 0;
    pid_t done = waitpid(-1, &wait_status, 0);
    if (done < 0) break;
    for (size_t i = 0; i < active.size(); i++)
      if (active[i].pid == done) {
        check(active[i], wait_status);
        active.erase(active.begin() + static_cast<long>(i));
        break;
      }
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
  std::vector<variant> variants;
  for (int i = 0; i < truncations; i++) {
    size_t cut = original.size() * static_cast<size_t>(i) / truncations +
                 rng() % std::max<size_t>(1, original.size() / truncations);
    variants.push_back(
        {"truncated at " + std::to_string(cut),
         std::vector<uint8_t>(original.begin(), original.begin() + static_cast<long>(cut)),
         i % 10 == 9 ? full : quick});
  }
  for (int i = 0; i < bit_flips; i++) {
    auto bytes = original;
    // Headers decide the most: half of the flips fall in the first 4 KiB.
    size_t span = i % 2 ? bytes.size() : std::min<size_t>(bytes.size(), 4096);
    size_t at = rng() % span;
    bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    variants.push_back(
        {"bit flipped at " + std::to_string(at), std::move(bytes), i % 40 == 39 ? full : quick});
  }
  run_all(variants);
}

INSTANTIATE_TEST_SUITE_P(Samples, DamagedSample, testing::ValuesIn(sample_names()), test_name);
