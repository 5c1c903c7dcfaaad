// SPDX-License-Identifier: MIT
// Several files at once (-J) give the output of a serial run, and so does
// the GNU parallel recipe.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/batch.h"
#include "test_util.h"

namespace {

using ortix::test::read_file;
using ortix::test::run_ortix;
using ortix::test::samples_dir;
using ortix::test::temp_dir;
namespace fs = std::filesystem;

const fs::path demo = fs::path(ORTIX_SOURCE_DIR) / "demo/Kodak_DC50_DC0010S.kdc";

// Everything a run leaves behind: its status, streams and the files it wrote.
struct outcome {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::vector<uint8_t>> files;
  bool operator==(const outcome&) const = default;
};

// Copies inputs (name in the run -> source file) into a fresh directory and
// runs ortix there with args and then the names; a missing source stays
// missing.
outcome run_in_copy(const std::vector<std::pair<std::string, fs::path>>& inputs,
                    const std::vector<std::string>& args) {
  temp_dir dir;
  std::vector<std::string> all = args;
  for (const auto& [name, source] : inputs) {
    if (fs::exists(source)) fs::copy_file(source, dir / name);
    all.push_back(name);
  }
  auto r = run_ortix(all, dir.path().string());
  outcome o{r.status, r.out, r.err, {}};
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    bool input = false;
    for (const auto& in : inputs) input = input || in.first == name;
    if (!input) o.files[name] = read_file(e.path());
  }
  return o;
}

std::vector<std::pair<std::string, fs::path>> junk_and_demo_copies(const temp_dir& scratch) {
  ortix::test::write_file(scratch / "junk.raw", std::vector<uint8_t>(100, 0x11));
  return {{"a.kdc", demo},
          {"junk.raw", scratch / "junk.raw"},
          {"missing.raw", scratch / "missing.raw"},
          {"b.kdc", demo},
          {"c.kdc", demo},
          {"d.kdc", demo}};
}

TEST(Batch, SeveralFilesAtOnceWriteWhatOneAtATimeWrites) {
  temp_dir scratch;
  auto inputs = junk_and_demo_copies(scratch);
  const std::vector<std::vector<std::string>> modes = {{"-v"},       {"-i", "-v"}, {"-e"},
                                                       {"-O", "-4"}, {"-c", "-h"}, {"-z", "-i"}};
  for (const auto& mode : modes) {
    auto serial_args = mode, parallel_args = mode;
    serial_args.insert(serial_args.begin(), {"-J", "1"});
    parallel_args.insert(parallel_args.begin(), {"-J", "4"});
    const outcome serial = run_in_copy(inputs, serial_args);
    const outcome parallel = run_in_copy(inputs, parallel_args);
    EXPECT_FALSE(serial.err.empty());
    EXPECT_EQ(parallel.status, serial.status) << mode[0];
    EXPECT_EQ(parallel.out, serial.out) << mode[0];
    EXPECT_EQ(parallel.err, serial.err) << mode[0];
    EXPECT_EQ(parallel.files, serial.files) << mode[0];
    // The default takes every core; the result is the same again.
    EXPECT_EQ(run_in_copy(inputs, mode), serial) << mode[0];
  }
  const outcome decoded = run_in_copy(inputs, {"-J", "3"});
  EXPECT_EQ(decoded.files.size(), 4u);
  EXPECT_EQ(decoded.err.find("junk.raw: unsupported file format.\nmissing.raw: No such file"), 0u)
      << decoded.err;
}

// A failure anywhere in the run shows in its status, whatever the order.
TEST(Batch, ExitStatusIsTheWorstFiles) {
  temp_dir scratch;
  ortix::test::write_file(scratch / "junk.raw", std::vector<uint8_t>(100, 0x11));
  for (const char* jobs : {"1", "2"}) {
    EXPECT_EQ(run_in_copy({{"junk.raw", scratch / "junk.raw"}, {"a.kdc", demo}}, {"-J", jobs, "-i"})
                  .status,
              1);
    EXPECT_EQ(run_in_copy({{"a.kdc", demo}, {"junk.raw", scratch / "junk.raw"}}, {"-J", jobs, "-i"})
                  .status,
              1);
  }
  EXPECT_EQ(run_ortix({"-J", "x", "a.kdc"}).err, "Non-numeric argument to \"-J\"\n");
}

// Two inputs named for one output: the earlier file's picture remains and
// the later one is refused, as in a serial run, even when the earlier one
// takes much longer.
TEST(Batch, FilesWithOneOutputNameAreDoneInOrder) {
  ORTIX_REQUIRE_SAMPLES();
  const fs::path slow = samples_dir() / "Canon_PowerShotG2_CRW_0304.crw";
  const outcome both = run_in_copy({{"x.crw", slow}, {"x.kdc", demo}}, {"-J", "2"});
  const outcome alone = run_in_copy({{"x.crw", slow}}, {"-J", "1"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.files.at("x.ppm"), alone.files.at("x.ppm"));
}

TEST(Batch, ProgressLineOnATerminal) {
  temp_dir dir;
  for (const char* name : {"a.kdc", "b.kdc", "c.kdc"}) fs::copy_file(demo, dir / name);
  ortix::test::write_file(dir / "junk.raw", std::vector<uint8_t>(100, 0x11));
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(ORTIX_BINARY, ORTIX_BINARY, "-J", "2", "-U", "a.kdc", "junk.raw", "b.kdc", "c.kdc",
          nullptr);
    _exit(127);
  }
  std::string seen;
  char buf[256];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  // The message clears the line first; the line is cleared at the end.
  EXPECT_EQ(seen, "\r1/4 files\r\033[Kjunk.raw: unsupported file format.\r\n\r2/4 files"
                  "\r3/4 files\r4/4 files\r\033[K");
}

// The GNU parallel recipe on the samples with several jobs: every file has
// its line in the job log with the status ortix gives it alone, and every
// output is the one ortix writes alone.
TEST(Batch, ParallelRecipe) {
  ORTIX_REQUIRE_SAMPLES();
  if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no GNU parallel";
  std::vector<std::pair<std::string, fs::path>> inputs;
  for (const auto& e : fs::directory_iterator(samples_dir()))
    if (e.path().filename() != "MANIFEST.tsv") inputs.push_back({e.path().filename(), e.path()});
  std::sort(inputs.begin(), inputs.end());
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"-h"}, {"-e"}}) {
    temp_dir dir;
    std::string list;
    for (const auto& [name, source] : inputs) {
      fs::copy_file(source, dir / name);
      list += name + "\n";
    }
    ortix::test::write_file(dir / "list", std::vector<uint8_t>(list.begin(), list.end()));
    std::string options;
    for (const auto& m : mode) options += " " + m;
    // ":" runs the jobs here through the --sshlogin path of the recipe.
    const std::string command = "cd '" + dir.path().string() +
                                "' && '" ORTIX_SOURCE_DIR
                                "/tools/parallel_batch.sh' -j 4 -S : -l joblog -p '" ORTIX_BINARY
                                "' --" +
                                options + " <list >stdout 2>stderr";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));

    // The job log: the header, then one line per file.
    std::ifstream log(dir / "joblog");
    std::string line;
    std::getline(log, line);
    std::map<std::string, int> exit_values;
    while (std::getline(log, line)) {
      std::vector<std::string> fields;
      std::stringstream columns(line);
      for (std::string f; std::getline(columns, f, '\t');) fields.push_back(f);
      ASSERT_EQ(fields.size(), 9u) << line;
      std::string file = fields[8].substr(fields[8].rfind(' ') + 1);
      exit_values[file] = std::stoi(fields[6]);
    }
    ASSERT_EQ(exit_values.size(), inputs.size());
    int failures = 0;
    for (const auto& input : inputs) {
      std::vector<std::string> args = mode;
      const outcome alone = run_in_copy({input}, args);
      EXPECT_EQ(exit_values[input.first], alone.status) << input.first;
      failures += alone.status != 0;
      for (const auto& [name, bytes] : alone.files) EXPECT_EQ(read_file(dir / name), bytes) << name;
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(WEXITSTATUS(status), failures);
  }
}

} // namespace

namespace {

// Runs "ortix args" through the shell in dir with standard input from a pipe
// fed by `cat input`; standard output and error are kept.
ortix::test::run_result run_piped(const fs::path& input, const std::string& args,
                                  const temp_dir& dir) {
  const std::string command = "cd '" + dir.path().string() + "' && cat '" + input.string() +
                              "' | '" + ORTIX_BINARY + "' " + args + " >stdout.bin 2>stderr.txt";
  const int status = std::system(command.c_str());
  ortix::test::run_result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto text = [&](const char* name) {
    auto bytes = read_file(dir / name);
    fs::remove(dir / name);
    return std::string(bytes.begin(), bytes.end());
  };
  r.out = text("stdout.bin");
  r.err = text("stderr.txt");
  return r;
}

} // namespace

// The file "-" is read from standard input; what it gives goes to standard
// output, as with -c, among the other files' outputs and messages.
TEST(Batch, StandardInputIsAFile) {
  temp_dir dir;
  fs::copy_file(demo, dir / "a.kdc");
  const auto expected = run_ortix({"-c", "a.kdc"}, dir.path().string());
  ASSERT_EQ(expected.status, 0);
  ASSERT_FALSE(expected.out.empty());
  const auto identified = run_ortix({"-i", "a.kdc"}, dir.path().string());

  struct row {
    std::string args;
    int status;
    std::string out, err;
  };
  const row cases[] = {
      {"-", 0, expected.out, ""},
      {"-J 2 - a.kdc", 0, expected.out, ""},
      {"-v -T -", 0, "", "Writing data to standard output...\n"},
      {"-i a.kdc -", 0, identified.out + "- " + identified.out.substr(6), ""},
      {"-z -", 1, "", "-: standard input has no file date to set\n"},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = run_piped(demo, c.args, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.args.find("-T") != std::string::npos) {
      EXPECT_EQ(r.out.substr(0, 4), std::string("MM\0*", 4)); // a TIFF on standard output
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
    // Only the picture of a.kdc may be written beside it.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_TRUE(e.path().filename() == "a.kdc" || e.path().filename() == "a.ppm")
          << e.path().filename();
  }
  // An empty or non-raw input is an unsupported file named "-".
  const auto empty = run_piped("/dev/null", "-", dir);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "-: unsupported file format.\n");
}

// The pre-pass that orders files with one output name resolves each name
// once: 10^5 names take a moment, where comparing every pair would not end.
TEST(Batch, FilesWithOneOutputNameAreFoundInOneWalk) {
  temp_dir dir;
  const std::string d = dir.path().string();
  const std::vector<std::string> small = {
      d + "/x.raw", d + "/y.raw", d + "/./x.dng", d + "/sub/../y.nef", d + "/x.crw", "-", "-"};
  std::vector<const char*> names;
  for (const auto& s : small) names.push_back(s.c_str());
  EXPECT_EQ(ortix::earlier_same_output(names.data(), static_cast<int>(names.size())),
            (std::vector<int>{-1, -1, 0, 1, 2, -1, 5}));

  constexpr int half = 50000;
  std::vector<std::string> many;
  for (int i = 0; i < 2 * half; i++)
    many.push_back("d" + std::to_string(i % half % 97) + "/f" + std::to_string(i % half) +
                   (i < half ? ".raw" : ".nef"));
  names.clear();
  for (const auto& s : many) names.push_back(s.c_str());
  const std::vector<int> after = ortix::earlier_same_output(names.data(), 2 * half);
  for (int i = 0; i < 2 * half; i++)
    ASSERT_EQ(after[static_cast<size_t>(i)], i < half ? -1 : i - half) << many[i];
}
