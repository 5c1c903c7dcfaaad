// SPDX-License-Identifier: MIT
// The batch recipe's list of outputs a remote machine sends back: every file
// the options make, and nothing else, so that no output stays behind there.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string returns_for(const std::string& options) {
  const std::string command =
      "'" ORTIX_SOURCE_DIR "/tools/parallel_batch.sh' -n -- " + options + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 256> buffer{};
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ParallelBatch, SendsBackEveryOutputTheOptionsMake) {
  const struct {
    const char* options;
    const char* returns;
  } cases[] = {
      {"", ".ppm"},
      {"-w -q 3", ".ppm"},
      {"-T", ".tiff"},
      {"-T -4", ".tiff"},
      {"-3 -T", ".tiff"},
      {"-T -3", ".psd"},
      {"-3", ".psd"},
      {"-O", ".ppm .bin"},
      {"-P -T", ".tiff .bin"},
      {"-O -U", ".bin"},
      {"-U", ""},
      {"-e", ".thumb.jpg .thumb.ppm"},
      {"-i -v", ""},
      {"-z", ""},
      {"-c", ""},
      // Option values are not flags: "-t 3" flips, "-b 3" is a brightness.
      {"-t 3 -b 3", ".ppm"},
      {"-B 2 4 -T", ".tiff"},
      {"-wT", ".tiff"},
  };
  for (const auto& c : cases) EXPECT_EQ(returns_for(c.options), c.returns) << c.options;
}

} // namespace
