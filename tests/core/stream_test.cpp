// SPDX-License-Identifier: MIT
// Opening the input: regular files only, bounded in size, never blocking;
// the mapped file reads exactly like bytes given to the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/limits.h"
#include "core/stream.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// A sparse file of the given size, or false when the file system refuses one.
bool make_sparse(const std::filesystem::path& p, int64_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

} // namespace

TEST(InputFile, OnlyRegularFilesAreAccepted) {
  temp_dir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.nef").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.nef");
  // A FIFO without a writer would block an ordinary open forever.
  for (std::string name :
       {(dir / "pipe.nef").string(), (dir / "folder.nef").string(), std::string("/dev/zero")}) {
    in_stream s;
    EXPECT_FALSE(s.open(name)) << name;
    EXPECT_EQ(s.open_error(), "not a regular file") << name;
    EXPECT_FALSE(s.is_open());
    auto r = run_ortix({name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, name + ": not a regular file\n");
  }
  in_stream s;
  EXPECT_FALSE(s.open((dir / "absent.nef").string()));
  EXPECT_EQ(s.open_error(), "No such file or directory");
}

// 4 GiB of zeros once had its size cut to 32 bits and was identified as a
// headerless format; it is beyond the input limit and refused unread.
TEST(InputFile, FilesBeyondTheLimitAreRefusedWithTheirFullSize) {
  temp_dir dir;
  const int64_t sizes[] = {(int64_t(1) << 32) + 166, limits::max_input_bytes + 1};
  for (int64_t size : sizes) {
    auto path = dir / "huge.raw";
    if (!make_sparse(path, size)) GTEST_SKIP() << "no sparse files here";
    in_stream s;
    EXPECT_FALSE(s.open(path.string())) << size;
    EXPECT_NE(s.open_error().find("too large"), std::string::npos) << s.open_error();
    auto r = run_ortix({"-i", "huge.raw"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("huge.raw: file too large", 0), 0u) << r.err;
  }
  // At the limit the file opens and its length is all of it.
  auto path = dir / "limit.raw";
  ASSERT_TRUE(make_sparse(path, limits::max_input_bytes));
  in_stream s;
  ASSERT_TRUE(s.open(path.string())) << s.open_error();
  EXPECT_EQ(s.length(), limits::max_input_bytes);
  EXPECT_EQ(s.seek(-1, SEEK_END), 0);
  EXPECT_EQ(s.getc(), 0);
  EXPECT_EQ(s.getc(), EOF);
}

TEST(InputFile, MappedFileReadsLikeBytesAndSurvivesMoves) {
  temp_dir dir;
  std::vector<uint8_t> bytes(100000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  write_file(dir / "a.raw", bytes);
  write_file(dir / "empty.raw", {});
  in_stream file;
  ASSERT_TRUE(file.open((dir / "a.raw").string()));
  ASSERT_EQ(file.length(), int64_t(bytes.size()));
  EXPECT_TRUE(std::ranges::equal(file.bytes(), bytes));
  file.seek(99990, SEEK_SET);
  in_stream moved(std::move(file));
  EXPECT_EQ(file.length(), 0); // NOLINT: the moved-from stream is empty
  EXPECT_EQ(moved.tell(), 99990);
  uint8_t tail[10];
  EXPECT_EQ(moved.read(tail, 1, 10), 10u);
  EXPECT_EQ(tail[9], bytes[99999]);
  in_stream other(std::vector<uint8_t>{1, 2});
  swap(other, moved);
  EXPECT_EQ(other.length(), int64_t(bytes.size()));
  EXPECT_EQ(moved.getc(), 1);

  in_stream empty;
  ASSERT_TRUE(empty.open((dir / "empty.raw").string()));
  EXPECT_EQ(empty.length(), 0);
  EXPECT_EQ(empty.getc(), EOF);
}

// A file another program cuts short after the open (a sync tool, a card
// pulled) reads as it was when opened: the stream holds a copy, so the reads
// cannot fault.  Run in a child, where a fault ends only the child.
TEST(InputFile, FileTruncatedAfterOpenReadsAsOpened) {
  temp_dir dir;
  std::vector<uint8_t> bytes(3 << 20);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 29 + i / 4099);
  const auto path = dir / "cut.raw";
  write_file(path, bytes);
  EXPECT_EXIT(
      {
        in_stream s;
        if (!s.open(path.string())) std::_Exit(3);
        if (::truncate(path.c_str(), 0) != 0) std::_Exit(4);
        std::vector<uint8_t> got(bytes.size());
        s.seek(0, SEEK_SET);
        const bool same = s.read(got.data(), 1, got.size()) == got.size() && got == bytes;
        std::_Exit(same && !s.overran() ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

// A read that asks for bytes the stream lacks is remembered until cleared;
// reads that stay inside, however they end on the last byte, are not.
TEST(InStream, RemembersReadsPastTheEnd) {
  struct step {
    const char* what;
    int64_t at;
    size_t item, count; // 0 items: getc
    bool overran;
  };
  const step steps[] = {
      {"whole file", 0, 1, 8, false},           {"last byte by getc", 7, 0, 0, false},
      {"items up to the end", 4, 2, 2, false},  {"one byte more", 4, 1, 5, true},
      {"partial item", 6, 4, 1, true},          {"getc at the end", 8, 0, 0, true},
      {"past the end", 100, 1, 1, true},        {"nothing asked", 8, 1, 0, false},
      {"huge count", 0, 2, SIZE_MAX / 2, true},
  };
  for (const auto& s : steps) {
    in_stream in(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    in.seek(s.at, SEEK_SET);
    uint8_t buf[16];
    if (s.item == 0)
      in.getc();
    else
      in.read(buf, s.item, s.count); // never more than the 8 bytes there are
    EXPECT_EQ(in.overran(), s.overran) << s.what;
    in.seek(0, SEEK_SET);
    in.getc();
    EXPECT_EQ(in.overran(), s.overran) << s.what << ": the mark stays";
    in.clear_overrun();
    EXPECT_FALSE(in.overran()) << s.what;
  }
}
