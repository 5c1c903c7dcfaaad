// SPDX-License-Identifier: MIT
// Outputs appear under their name complete or not at all.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output/output_file.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::read_file;
using ortix::test::temp_dir;
using ortix::test::write_file;

namespace {

const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};

void put(output_file& out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out.stream());
}

} // namespace

TEST(OutputFile, CommitPutsTheWholeFileInPlaceWithTheUmaskMode) {
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    temp_dir dir;
    const auto final_name = dir / "x.ppm";
    write_file(final_name, old_bytes);
    mode_t saved = umask(mask);
    output_file out;
    bool opened = out.open(final_name.string());
    umask(saved);
    ASSERT_TRUE(opened) << std::strerror(errno);
    // Until the commit the old file is untouched and the new one hides
    // beside it, in the same directory.
    put(out, "new picture");
    EXPECT_EQ(read_file(final_name), old_bytes);
    EXPECT_EQ(std::filesystem::path(out.temp_name()).parent_path(), dir.path());
    EXPECT_EQ(names_in(dir).size(), 2u);
    ASSERT_EQ(out.commit(0), 0);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"x.ppm"});
    auto bytes = read_file(final_name);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new picture");
    struct stat st;
    ASSERT_EQ(stat(final_name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
}

TEST(OutputFile, NameInTheCurrentDirectory) {
  temp_dir dir;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  output_file out;
  bool opened = out.open("plain.ppm");
  if (opened) put(out, "P6");
  int error = opened ? out.commit(0) : errno;
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"plain.ppm"});
}

// A link at the output name is replaced itself: neither its target nor, for
// a dangling link, the file it names is written.
TEST(OutputFile, SymbolicLinkIsReplacedNotFollowed) {
  for (bool dangling : {false, true}) {
    temp_dir dir;
    const auto victim = dir / "victim.txt";
    if (!dangling) write_file(victim, old_bytes);
    std::filesystem::create_symlink("victim.txt", dir / "x.ppm");
    output_file out;
    ASSERT_TRUE(out.open((dir / "x.ppm").string()));
    put(out, "picture");
    ASSERT_EQ(out.commit(0), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "x.ppm"));
    EXPECT_EQ(read_file(dir / "x.ppm").size(), 7u);
    if (dangling)
      EXPECT_FALSE(std::filesystem::exists(victim));
    else
      EXPECT_EQ(read_file(victim), old_bytes);
  }
}

TEST(OutputFile, UncommittedOrFailedOutputLeavesNothing) {
  temp_dir dir;
  const auto final_name = dir / "x.ppm";
  write_file(final_name, old_bytes);
  {
    output_file out;
    ASSERT_TRUE(out.open(final_name.string()));
    put(out, "half a picture");
  } // abandoned, as when a stage gives up on the file
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"x.ppm"});
  EXPECT_EQ(read_file(final_name), old_bytes);

  // A write error the stream recorded fails the commit with the writer's
  // reason, and nothing is renamed.
  output_file out;
  ASSERT_TRUE(out.open(final_name.string()));
  put(out, "picture");
  std::fflush(out.stream());
  char byte;
  EXPECT_EQ(std::fread(&byte, 1, 1, out.stream()),
            0u); // reading a write-only stream sets its error
  EXPECT_EQ(out.commit(ENOSPC), ENOSPC);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"x.ppm"});
  EXPECT_EQ(read_file(final_name), old_bytes);

  // The final name is a directory: the rename fails, the temporary file goes.
  std::filesystem::create_directory(dir / "d.ppm");
  output_file blocked;
  ASSERT_TRUE(blocked.open((dir / "d.ppm").string()));
  put(blocked, "picture");
  EXPECT_EQ(blocked.commit(0), EISDIR);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"d.ppm", "x.ppm"}));

  // A directory that does not exist: nothing can be created.
  output_file nowhere;
  EXPECT_FALSE(nowhere.open((dir / "none" / "x.ppm").string()));
  EXPECT_EQ(errno, ENOENT);
}

// SIGINT and SIGTERM while outputs are being written remove their temporary
// files, every one of those open at once (as the workers of a batch have
// them), and the program still ends by the signal.
TEST(OutputFile, InterruptionRemovesTheTemporaryFiles) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    temp_dir dir;
    write_file(dir / "x.ppm", old_bytes);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(signal_number, SIG_DFL);
      install_output_signal_handlers();
      output_file outs[3];
      const char* names[] = {"x.ppm", "y.ppm", "z.bin"};
      for (int i = 0; i < 3; i++) {
        if (!outs[i].open((dir / names[i]).string())) _exit(2);
        put(outs[i], "half a picture");
        std::fflush(outs[i].stream());
        if (!std::filesystem::exists(outs[i].temp_name())) _exit(3);
      }
      raise(signal_number);
      _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"x.ppm"});
    EXPECT_EQ(read_file(dir / "x.ppm"), old_bytes);
  }
}
