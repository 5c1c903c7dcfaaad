// SPDX-License-Identifier: MIT
// Shared helpers for the test suite: running the program, temporary
// directories, in-memory contexts and little byte writers for fixtures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bits.h"
#include "core/context.h"

namespace ortix::test {

// The sanitizer builds run several times slower, and their shadow memory
// does not fit under an address-space limit; long sweeps run less of it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the ortix binary with args (argv[0] excluded) in directory cwd (the
// current one when empty), capturing standard output and standard error.
run_result run_ortix(const std::vector<std::string>& args, const std::string& cwd = "");

// A fresh directory, removed with everything in it at the end of the scope.
class temp_dir {
public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& p);

// The real camera files, or an empty path when they are not beside the repository.
std::filesystem::path samples_dir();
// The names of the sample files (the manifest left out), sorted; the one
// name "none" when the samples are absent, so that a suite made over them
// still has a case, which then skips.
std::vector<std::string> sample_names();

// Text made fit for a test name: letters and digits kept, the rest '_'.
std::string safe_name(const std::string& text);
// The test name of a case made over sample_names().
std::string test_name(const testing::TestParamInfo<std::string>& info);

// The names in a directory, sorted.
std::vector<std::string> names_in(const temp_dir& dir);

#define ORTIX_REQUIRE_SAMPLES()                                                                    \
  do {                                                                                             \
    if (::ortix::test::samples_dir().empty()) GTEST_SKIP() << "sample folder absent";              \
  } while (0)

// A context whose input is the given bytes and whose messages are captured.
struct test_context {
  explicit test_context(std::vector<uint8_t> bytes = {}, const std::string& name = "test.raw");
  ~test_context();
  std::unique_ptr<context> ctx;
  context& operator*() { return *ctx; }
  context* operator->() { return ctx.get(); }
  std::string err_text(); // everything written to ctx.err so far
  std::string out_text(); // everything written to ctx.out so far
};

// Everything a writer writes for the context's picture.
std::vector<uint8_t> written(context& ctx, writer_fn writer);

// A PPM's samples after its three header lines, 16-bit ones (wide) turned to
// host order.
std::vector<uint8_t> ppm_samples(const std::vector<uint8_t>& ppm, bool wide = false);

// The value of the "Key: value" line of a report, or "(absent)"; the report
// is searched for "\nKey: ", so a first line counts once the report is put
// after a newline.
std::string report_value(const std::string& report, const std::string& key);

// Appends integers in either byte order, for building fixtures.
class byte_writer {
public:
  explicit byte_writer(bool little_endian = true) : little_(little_endian) {}
  byte_writer& u8(uint32_t v);
  byte_writer& u16(uint32_t v);
  byte_writer& u32(uint32_t v);
  byte_writer& bytes(const std::vector<uint8_t>& b);
  byte_writer& text(const std::string& s, size_t pad_to = 0); // no terminator unless padded
  byte_writer& fill(size_t count, uint8_t value = 0);
  // Overwrites at a position already written.
  void put_u16(size_t at, uint32_t v);
  void put_u32(size_t at, uint32_t v);
  size_t size() const { return data_.size(); }
  std::vector<uint8_t>& data() { return data_; }
  bool little() const { return little_; }

private:
  bool little_;
  std::vector<uint8_t> data_;
};

// Packs values most significant bit first (the order of read_bits).
class bit_writer {
public:
  void put(uint32_t value, int nbits);
  // Pads the last byte with one bits.
  std::vector<uint8_t> finish(bool ff_stuffing = false);

private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// A string of '0' and '1' as bytes, padded with one bits.
std::vector<uint8_t> bits_of(const std::string& s);

// The code of every symbol of a Huffman tree, found by walking it (the
// first code wins: unused code space also ends in leaves of value 0).
void collect_codes(const huff_node* node, const std::string& prefix,
                   std::map<int, std::string>& codes);

} // namespace ortix::test
