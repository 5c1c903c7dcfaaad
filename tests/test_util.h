// Shared helpers for the test suite: running the program, temporary
// directories, in-memory contexts and little byte writers for fixtures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"

namespace ortix::test {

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

} // namespace ortix::test
