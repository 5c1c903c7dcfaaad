// SPDX-License-Identifier: MIT
// What the driver promises about its outputs and its exit status: a picture
// or dump is complete or absent, a write error fails the file, a link at the
// output name is not followed, a file never replaces another file's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decoders/decoders.h"
#include "output/writers.h"
#include "pipeline/pipeline.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// A headerless file known by its size alone (644 x 484, 8-bit samples).
std::vector<uint8_t> headerless_vga(int seed = 0) {
  std::vector<uint8_t> bytes(311696);
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = uint8_t(16 + (i % 644) / 3 + (i / 644) / 8 + seed);
  return bytes;
}

const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};

// Runs ortix in dir with standard output sent to stdout_path and, when
// file_size is set, every file it writes limited to that many bytes (a write
// beyond fails with EFBIG, as on a full disk).
run_result run_constrained(const std::vector<std::string>& args, const temp_dir& dir,
                           const char* stdout_path, rlim_t file_size = RLIM_INFINITY) {
  run_result r;
  std::FILE* err = std::tmpfile();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(stdout_path, O_WRONLY);
    if (out < 0 || dup2(out, 1) < 0 || dup2(fileno(err), 2) < 0) _exit(127);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    if (file_size != RLIM_INFINITY) {
      // The program itself must keep the limit from ending it.
      std::signal(SIGXFSZ, SIG_DFL);
      rlimit limit{file_size, file_size};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(ORTIX_BINARY)};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(ORTIX_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::rewind(err);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) r.err.append(buf, n);
  std::fclose(err);
  return r;
}

// A context that has identified a small mosaic picture of the given size
// named dir/shot.raw, decoded by loader.
void identified(test_context& t, const temp_dir& dir, int width, int height,
                loader_fn loader = unpacked_load_raw) {
  t->fs.in_name = (dir / "shot.raw").string();
  t->fs.image_width = width;
  t->fs.image_height = height;
  t->fs.cfa_pattern = 0x94949494;
  t->fs.raw_loader = loader;
}

} // namespace

// The picture (about 935 kB), the PSD and the dump (about 2.5 MB) each hit a
// 100 kB file-size limit: the file fails, naming its output and the reason,
// and the output of an earlier run stays as it was.
TEST(OutputSafety, WriteErrorFailsTheFileAndLeavesNoPartialOutput) {
  struct row {
    std::vector<std::string> options;
    const char* output;
  };
  const row cases[] = {{{}, "vga.ppm"}, {{"-3"}, "vga.psd"}, {{"-O", "-U"}, "vga.bin"}};
  for (const row& c : cases) {
    temp_dir dir;
    write_file(dir / "vga.raw", headerless_vga());
    write_file(dir / c.output, old_bytes);
    std::vector<std::string> args = c.options;
    args.push_back("vga.raw");
    run_result r = run_constrained(args, dir, "/dev/null", 100000);
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.err, std::string(c.output) + ": File too large\n");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{c.output, "vga.raw"}));
    EXPECT_EQ(read_file(dir / c.output), old_bytes) << c.output;
  }
}

// Descriptors 0, 1 and 2 closed by the caller are not taken by the output:
// the messages of -v do not end up inside the picture.
TEST(OutputSafety, ClosedStandardDescriptorsStayOutOfThePicture) {
  temp_dir dir;
  write_file(dir / "vga.raw", headerless_vga());
  ASSERT_EQ(run_ortix({"vga.raw"}, dir.path().string()).status, 0);
  const auto expected = read_file(dir / "vga.ppm");
  const std::vector<int> closed_sets[] = {{2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : closed_sets) {
    std::filesystem::remove(dir / "vga.ppm");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      for (int fd : closed) close(fd);
      execl(ORTIX_BINARY, ORTIX_BINARY, "-v", "vga.raw", nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << closed.size();
    EXPECT_EQ(read_file(dir / "vga.ppm"), expected) << closed.size() << " closed";
  }
}

TEST(OutputSafety, StandardOutputThatCannotBeWrittenFailsTheFile) {
  temp_dir dir;
  write_file(dir / "vga.raw", headerless_vga());
  const std::vector<std::string> modes[] = {{"-c"}, {"-i"}, {"-i", "-v"}};
  for (const auto& mode : modes) {
    std::vector<std::string> args = mode;
    args.push_back("vga.raw");
    run_result r = run_constrained(args, dir, "/dev/full");
    EXPECT_EQ(r.status, 1) << mode.back();
    EXPECT_EQ(r.err, "standard output: No space left on device\n") << mode.back();
  }
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"vga.raw"});
}

// A link at the output name is replaced by the picture; the file it points
// to is neither written nor, for a dangling link, created.
TEST(OutputSafety, LinkAtTheOutputNameIsNotFollowed) {
  for (bool dangling : {false, true}) {
    temp_dir dir;
    write_file(dir / "vga.raw", headerless_vga());
    if (!dangling) write_file(dir / "victim.txt", old_bytes);
    std::filesystem::create_symlink("victim.txt", dir / "vga.ppm");
    run_result r = run_ortix({"vga.raw"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "vga.ppm"));
    EXPECT_EQ(read_file(dir / "vga.ppm").size(), 15u + 644 * 484 * 3);
    if (dangling)
      EXPECT_FALSE(std::filesystem::exists(dir / "victim.txt"));
    else
      EXPECT_EQ(read_file(dir / "victim.txt"), old_bytes);
  }
}

TEST(OutputSafety, LaterInputWithTheSameOutputNameIsRefused) {
  struct row {
    std::vector<std::string> args;
    const char* output;
    std::string message;
  };
  const row cases[] = {
      {{"vga.raw", "vga.dat"},
       "vga.ppm",
       "vga.ppm: will not replace the output of an earlier file\n"},
      {{"vga.raw", "./vga.dat"},
       "vga.ppm",
       "./vga.ppm: will not replace the output of an earlier file\n"},
      {{"-O", "-U", "vga.raw", "vga.dat"},
       "vga.bin",
       "vga.bin: will not replace the output of an earlier file\n"},
      {{"vga.raw", "vga.raw"},
       "vga.ppm",
       "vga.ppm: will not replace the output of an earlier file\n"},
  };
  for (const row& c : cases) {
    temp_dir dir;
    write_file(dir / "vga.raw", headerless_vga());
    write_file(dir / "vga.dat", headerless_vga(40));
    std::vector<std::string> first_only(c.args.begin(), c.args.end() - 1);
    ASSERT_EQ(run_ortix(first_only, dir.path().string()).status, 0);
    const auto first_output = read_file(dir / c.output);
    std::filesystem::remove(dir / c.output);

    run_result r = run_ortix(c.args, dir.path().string());
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(read_file(dir / c.output), first_output) << c.message;
    // An output left by an earlier run is replaced as usual.
    EXPECT_EQ(run_ortix(first_only, dir.path().string()).status, 0);
  }
}

TEST(OutputSafety, EmptyPictureIsRefusedBeforeAnyOutput) {
  const int sizes[][2] = {{0, 7936}, {7936, 0}, {0, 0}};
  for (const auto& size : sizes) {
    for (int dump : {0, 1}) {
      temp_dir dir;
      test_context t;
      identified(t, dir, size[0], size[1]);
      t->opt.opt_dump_raw = dump;
      EXPECT_EQ(process_identified(*t, "shot.raw"), 1);
      EXPECT_EQ(t.err_text(), (dir / "shot.raw").string() + ": empty picture (" +
                                  std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                                  "), nothing written\n");
      EXPECT_TRUE(names_in(dir).empty()) << size[0] << " x " << size[1];
    }
    // The library's picture, in either depth, passes the same checks
    // instead of handing out an empty picture read from nowhere.
    for (int bits : {8, 16}) {
      temp_dir dir;
      test_context t;
      identified(t, dir, size[0], size[1]);
      t->opt.opt_bits = bits;
      settle_geometry(*t);
      EXPECT_EQ(recover(*t, "shot.raw", [&] { return make_picture(*t); }), 1);
      EXPECT_EQ(t.err_text(), (dir / "shot.raw").string() + ": empty picture (" +
                                  std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                                  "), nothing written\n");
    }
  }
}

// A writer that gives up on the file (here on a magnification beyond the
// picture limit) leaves no empty or partial file behind.
TEST(OutputSafety, AbandonedWriterLeavesNoFile) {
  temp_dir dir;
  test_context t;
  identified(t, dir, 4, 4, [](context& ctx) {
    ctx.fs.x_stretch = 1 << 30; // a damaged pixel aspect
  });
  EXPECT_EQ(process_identified(*t, "shot.raw"), 1);
  EXPECT_TRUE(names_in(dir).empty());
}

namespace {

int temporary_files_in(const temp_dir& dir) {
  int count = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec))
    count += e.path().filename().string().rfind(".ortix-", 0) == 0;
  return count;
}

} // namespace

// A SIGINT or SIGTERM while several workers write their pictures removes
// every worker's temporary file: signalled as soon as one, and then two,
// temporary files exist, and at fixed moments of the batch.
TEST(OutputSafety, SignalDuringABatchLeavesNoTemporaryFile) {
  temp_dir inputs;
  constexpr int files = 12;
  for (int i = 0; i < files; i++)
    write_file(inputs / ("f" + std::to_string(i) + ".raw"), headerless_vga(i));
  struct moment {
    int temporaries; // signal once this many exist at once
    int delay_ms;    // or after this long
  };
  ASSERT_EQ(run_ortix({"-3", "f0.raw"}, inputs.path().string()).status, 0);
  const auto complete_size = std::filesystem::file_size(inputs / "f0.psd");
  std::filesystem::remove(inputs / "f0.psd");
  const moment moments[] = {{1, 0}, {2, 0}, {3, 0}, {0, 50}, {0, 150}, {0, 300}};
  for (int signal_number : {SIGINT, SIGTERM})
    for (const moment& m : moments) {
      SCOPED_TRACE(std::to_string(signal_number) + " " + std::to_string(m.temporaries) + " " +
                   std::to_string(m.delay_ms));
      temp_dir dir;
      for (int i = 0; i < files; i++) {
        const std::string name = "f" + std::to_string(i) + ".raw";
        std::filesystem::copy_file(inputs / name, dir / name);
      }
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        std::signal(signal_number, SIG_DFL);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> args = {ORTIX_BINARY, "-J", "4", "-3"};
        for (int i = 0; i < files; i++) args.push_back("f" + std::to_string(i) + ".raw");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(ORTIX_BINARY, argv.data());
        _exit(127);
      }
      int status = 0;
      pid_t ended = 0;
      if (m.temporaries) {
        // Until the run ends by itself, if it never has that many at once.
        while (temporary_files_in(dir) < m.temporaries &&
               (ended = waitpid(pid, &status, WNOHANG)) == 0) {
        }
      } else {
        usleep(static_cast<useconds_t>(m.delay_ms) * 1000);
      }
      if (ended == 0) {
        kill(pid, signal_number);
        waitpid(pid, &status, 0);
      }
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
      EXPECT_EQ(temporary_files_in(dir), 0);
      // What was written is complete.
      for (const auto& name : names_in(dir)) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".psd") {
          EXPECT_EQ(std::filesystem::file_size(dir / name), complete_size) << name;
        }
      }
    }
}

// Any failed file fails the run, whatever its place; a picture made from
// incomplete data is written and reported by status 2, failures outranking it.
TEST(ExitStatus, TheWorstFileOfTheRunCounts) {
  temp_dir dir;
  write_file(dir / "vga.raw", headerless_vga());
  for (const auto& args : {std::vector<std::string>{"missing.raw", "vga.raw"},
                           std::vector<std::string>{"vga.raw", "missing.raw"}}) {
    std::filesystem::remove(dir / "vga.ppm");
    run_result r = run_ortix(args, dir.path().string());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "missing.raw: No such file or directory\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "vga.ppm"));
  }

  const int worst[][3] = {{0, 0, 0}, {0, 2, 2}, {2, 0, 2}, {2, 1, 1}, {1, 2, 1}, {0, 1, 1}};
  for (const auto& w : worst) EXPECT_EQ(worse_status(w[0], w[1]), w[2]) << w[0] << " " << w[1];
}

TEST(ExitStatus, IncompleteDataIsWrittenWithStatusTwo) {
  for (int no_output : {0, 1}) {
    temp_dir dir;
    test_context t;
    t->opt.opt_no_output = no_output;
    identified(t, dir, 8, 6, [](context& ctx) { ctx.fs.data_incomplete = 1; });
    EXPECT_EQ(process_identified(*t, "shot.raw"), 2);
    EXPECT_EQ(std::filesystem::exists(dir / "shot.ppm"), !no_output);
    // The mark belongs to that file alone.
    identified(t, dir, 8, 6);
    t->in_file = in_stream(std::vector<uint8_t>(8 * 6 * 2));
    std::filesystem::remove(dir / "shot.ppm");
    EXPECT_EQ(process_identified(*t, "shot.raw"), 0);
  }
}
