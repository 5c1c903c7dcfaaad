// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/driver.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::run_ortix;
using ortix::test::test_context;

namespace {

// Checks how command-line arguments become options, in two ways: by calling parse_options on a
// test_context, and by running the built program where messages, exit status or the terminal
// matter. This helper puts a program name in front as argv[0] and passes pointers into its own
// copy of the strings. It returns the parser's result, which the tests expect to be 0 on success.
// Through first it hands back the index of the first file argument, counted with the program name
// included.
int parse(test_context& t, std::vector<std::string> args, int& first) {
  args.insert(args.begin(), "ortix");
  std::vector<char*> argv;
  // The pointers refer to the strings held in args, so args must not grow or change from here
  // until parse_options returns. No null pointer closes the array; argc alone marks its end.
  for (auto& a : args) argv.push_back(a.data());
  return parse_options(*t, static_cast<int>(argv.size()), argv.data(), first);
}

} // namespace

TEST(Options, ValuesAndFlags) {
  test_context t;
  int first = 0;
  ASSERT_EQ(parse(t, {"-vm", "-r", "1.5", "-l",   "0.5", "-b",  "2",  "-k", "64",       "-q",
                      "1",   "-B", "2",   "0.25", "-t",  "270", "-h", "-n", "-m",       "-d",
                      "-j",  "-s", "-M",  "-O",   "-P",  "-U",  "-3", "-a", "file.raw", "-i"},
                  first),
            0);
  const options& o = t->opt;
  // The program name is 0, "-vm" is 1 and the values count too, so "-a" is 28 and "file.raw" is
  // 29.
  EXPECT_EQ(first, 29); // the first non-option argument ends the options
  EXPECT_EQ(o.opt_verbose, 1);
  EXPECT_EQ(o.opt_camera_wb, 0);
  // "-i" stands behind the file name, so it must not be taken as an option; a parser that read on
  // would set this to 1.
  EXPECT_EQ(o.opt_identify, 0);
  EXPECT_FLOAT_EQ(o.opt_red_scale, 1.5f);
  EXPECT_FLOAT_EQ(o.opt_blue_scale, 0.5f);
  EXPECT_FLOAT_EQ(o.opt_brightness, 2.0f);
  EXPECT_EQ(o.opt_black, 64);
  EXPECT_EQ(o.opt_quality, 1);
  EXPECT_FLOAT_EQ(o.opt_bilateral_domain, 2.0f);
  EXPECT_FLOAT_EQ(o.opt_bilateral_range, 0.25f);
  EXPECT_EQ(o.opt_flip, 270);
  EXPECT_EQ(o.opt_half_size, 1);
  EXPECT_EQ(o.opt_four_color, 1); // -h implies four-color interpolation
  EXPECT_EQ(o.opt_clip, 0);
  EXPECT_EQ(o.opt_keep_camera_rgb, 1);
  EXPECT_EQ(o.opt_document, 1);
  // This option is cleared rather than set: it is 1 when nothing is given, as the defaults below
  // show.
  EXPECT_EQ(o.opt_fuji_rotate, 0);
  EXPECT_EQ(o.opt_secondary, 1);
  EXPECT_EQ(o.opt_margins, 1);
  EXPECT_EQ(o.opt_dump_raw, 1);
  EXPECT_EQ(o.opt_dump_scaled, 1);
  EXPECT_EQ(o.opt_no_output, 1);
  EXPECT_EQ(o.opt_auto_wb, 1);
  EXPECT_EQ(o.opt_format, file_format::psd);
  EXPECT_EQ(o.opt_bits, 16);
  EXPECT_TRUE(o.opt_bad_pixels); // the command line always looks for the list
}

// Each row gives "-3" first, so the context already holds PSD at 16 bits when the option under
// test arrives. "-2" must therefore replace both format and depth, and a repeated "-3" must change
// nothing.
TEST(Options, WritersAndDefaults) {
  struct writer_case {
    const char* option;
    file_format format;
    int bits;
  };
  const writer_case cases[] = {
      {"-2", file_format::ppm, 8}, {"-3", file_format::psd, 16}, {"-4", file_format::ppm, 16}};
  for (const auto& c : cases) {
    test_context t;
    int first = 0;
    ASSERT_EQ(parse(t, {"-3", c.option, "f"}, first), 0) << c.option;
    EXPECT_EQ(t->opt.opt_format, c.format) << c.option; // the later option wins
    EXPECT_EQ(t->opt.opt_bits, c.bits) << c.option;
  }
  // A fresh context, so that nothing set in the loop can hide a wrong default.
  test_context t;
  int first = 0;
  ASSERT_EQ(parse(t, {"f"}, first), 0);
  EXPECT_EQ(t->opt.opt_format, file_format::ppm);
  EXPECT_EQ(t->opt.opt_bits, 8);
  // Here and for the quality and black level, -1 means "not given". The command line cannot
  // produce it for them, so it stays distinct from a given 0.
  EXPECT_EQ(t->opt.opt_flip, -1);
  EXPECT_EQ(t->opt.opt_quality, -1);
  EXPECT_EQ(t->opt.opt_black, -1);
  EXPECT_EQ(t->opt.opt_fuji_rotate, 1);
}

TEST(Options, QualityAndFlipRanges) {
  // A leading zero does not make the number octal or invalid: "02" is plain 2.
  const std::pair<const char*, int> qualities[] = {{"0", 0}, {"3", 3}, {"02", 2}};
  for (auto [arg, value] : qualities) {
    test_context t;
    int first = 0;
    ASSERT_EQ(parse(t, {"-q", arg, "f"}, first), 0) << arg;
    EXPECT_EQ(t->opt.opt_quality, value);
  }
  // The number is kept as typed, so 270 stays 270 at this stage and is not turned into one of the
  // codes 0 to 7.
  for (int flip : {0, 3, 5, 6, 7, 90, 180, 270}) {
    test_context t;
    int first = 0;
    ASSERT_EQ(parse(t, {"-t", std::to_string(flip), "f"}, first), 0) << flip;
    EXPECT_EQ(t->opt.opt_flip, flip);
  }
}

// Runs the program because the exit status and the whole of standard error are compared: one extra
// line fails the row. The file "f" is never mentioned in the messages, so a bad argument has to be
// reported before the file is tried.
TEST(Options, ErrorsEndTheProgramWithStatusOne) {
  struct error_case {
    std::vector<std::string> args;
    std::string message;
  };
  // A minus sign makes "-5" non-numeric for "-k", and a missing value gets the same message. "-B"
  // checks both of its values, hence the rows that spoil only the second. 4294967296 is 2 to the
  // power 32, which would wrap to 0 in 32 bits; 1e39 is above the largest float, about 3.4e38, and
  // 1e400 above the largest double.
  const error_case cases[] = {
      {{"-k", "-5", "f"}, "Non-numeric argument to \"-k\"\n"},
      {{"-B", "2", "x", "f"}, "Non-numeric argument to \"-B\"\n"},
      {{"-q"}, "Non-numeric argument to \"-q\"\n"},
      {{"-r", "one", "f"}, "Non-numeric argument to \"-r\"\n"},
      {{"-x", "f"}, "Unknown option \"-x\".\n"},
      {{"-v"}, "No files to process.\n"},
      {{"-v", "-i"}, "No files to process.\n"},
      // Quality 0 to 3 only; flips 0 to 7 and the angles 90, 180 and 270.
      {{"-q", "4", "f"}, "Out-of-range argument to \"-q\"\n"},
      {{"-q", "99999999999", "f"}, "Out-of-range argument to \"-q\"\n"},
      {{"-t", "8", "f"}, "Out-of-range argument to \"-t\"\n"},
      {{"-t", "360", "f"}, "Out-of-range argument to \"-t\"\n"},
      {{"-t", "2147483647", "f"}, "Out-of-range argument to \"-t\"\n"},
      {{"-t", "99999999999", "f"}, "Out-of-range argument to \"-t\"\n"},
      // Every numeric argument is read whole and checked against its range.
      {{"-q", "2x", "f"}, "Non-numeric argument to \"-q\"\n"},
      {{"-q", "3.5", "f"}, "Non-numeric argument to \"-q\"\n"},
      {{"-J", "1x", "f"}, "Non-numeric argument to \"-J\"\n"},
      {{"-k", "4294967296", "f"}, "Out-of-range argument to \"-k\"\n"},
      {{"-J", "4294967296", "f"}, "Out-of-range argument to \"-J\"\n"},
      {{"-r", "1.5x", "f"}, "Non-numeric argument to \"-r\"\n"},
      {{"-b", "1e39", "f"}, "Out-of-range argument to \"-b\"\n"},
      {{"-B", "1e400", "1", "f"}, "Out-of-range argument to \"-B\"\n"},
      {{"-B", "10.5", "1", "f"}, "Out-of-range argument to \"-B\"\n"},
      {{"-B", "2", "1e400", "f"}, "Out-of-range argument to \"-B\"\n"},
      // An option that takes a value stands alone; grouped flags are each
      // checked.
      {{"-vq", "3", "f"}, "Option \"-q\" takes a value and cannot be grouped in \"-vq\"\n"},
      {{"-q3", "f"}, "Option \"-q\" takes a value and cannot be grouped in \"-q3\"\n"},
      {{"-ix", "f"}, "Unknown option \"-x\".\n"},
      {{"--", "-v"}, "-v: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto r = run_ortix(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

// The counterpart of the out-of-range rows: 2147483647 is the largest 32-bit int, 10 is accepted
// for the first "-B" value where 10.5 is refused, and 1e38 still fits a float.
TEST(Options, LimitsOfTheNumericRangesAreAccepted) {
  test_context t;
  int first = 0;
  ASSERT_EQ(
      parse(t, {"-k", "2147483647", "-J", "0", "-B", "10", "1e38", "-b", "1e-50", "f"}, first), 0);
  EXPECT_EQ(t->opt.opt_black, 2147483647);
  EXPECT_EQ(t->opt.opt_jobs, 0);
  EXPECT_FLOAT_EQ(t->opt.opt_bilateral_domain, 10.0f);
  EXPECT_FLOAT_EQ(t->opt.opt_bilateral_range, 1e38f);
  // 1e-50 is smaller than the smallest positive float, about 1.4e-45. Such an underflow is
  // accepted and becomes exactly 0, while overflow is an error.
  EXPECT_EQ(t->opt.opt_brightness, 0.0f);
}

// Flags without a value may be grouped, each letter counting; "--" ends the
// options and "-" is a file name (standard input).
TEST(Options, GroupedFlagsAndTheEndOfTheOptions) {
  struct row {
    std::vector<std::string> args;
    // Index of the first file within args, without the program name; the check adds 1 for it.
    int first;
    int identify, verbose, camera_wb, half_size;
  };
  // In the row with "-x.crw" the "--" is consumed, so the name at index 2 is a file in spite of
  // its dash. Of two "--" the second is a file name. After "-" the options are over, so the "-i"
  // behind it leaves identify at 0.
  const row cases[] = {
      {{"-iv", "f"}, 1, 1, 1, 0, 0},        {{"-vw", "f"}, 1, 0, 1, 1, 0},
      {{"-whi", "-v", "f"}, 2, 1, 1, 1, 1}, {{"-i", "--", "-x.crw"}, 2, 1, 0, 0, 0},
      {{"--", "--"}, 1, 0, 0, 0, 0},        {{"-v", "-", "-i"}, 1, 0, 1, 0, 0},
  };
  for (const row& c : cases) {
    test_context t;
    int first = 0;
    ASSERT_EQ(parse(t, c.args, first), 0) << c.args[0];
    EXPECT_EQ(first, c.first + 1) << c.args[0];
    EXPECT_EQ(t->opt.opt_identify, c.identify) << c.args[0];
    EXPECT_EQ(t->opt.opt_verbose, c.verbose) << c.args[0];
    EXPECT_EQ(t->opt.opt_camera_wb, c.camera_wb) << c.args[0];
    EXPECT_EQ(t->opt.opt_half_size, c.half_size) << c.args[0];
  }
}

TEST(Options, NoArgumentsPrintsTheBanner) {
  auto r = run_ortix({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(r.err.rfind("\nRaw Photo Decoder \"ortix\" v7.94\n", 0), 0u);
  EXPECT_NE(r.err.find("\nUsage:  " + std::string(ORTIX_BINARY) + " [options] file1 file2 ...\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("\nSites listed in a \".badpixels\" file"), std::string::npos);
  EXPECT_NE(r.err.find("owned by you or by root.\n\nValid options:\n-v        Print verbose "
                       "messages\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("-B <domain> <range>  Apply bilateral filter to reduce noise\n"),
            std::string::npos);
  const std::string last = "-4        Write 16-bit linear PPM\n\n"
                           "Exit status: 1 when a file failed; else 2 when a picture was written\n"
                           "from incomplete data; else 0.\n\n";
  // Guards the unsigned subtraction below, which would wrap on a shorter text and make substr
  // throw.
  ASSERT_GE(r.err.size(), last.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

// -c (or the file "-") is refused before any file is read when standard
// output is a terminal, whatever the mode.
TEST(Options, StdoutToTerminalIsRefused) {
  // The cast gives the three list elements one type; a bare nullptr would not let the list's type
  // be deduced. The null entry selects the run with "-" as a file.
  for (const char* mode : {"-v", "-i", static_cast<const char*>(nullptr)}) {
    int master = -1;
    // The child gets a new pseudo-terminal as standard input, output and error, which makes its
    // output a terminal. The parent reads what it prints from master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A file read from standard input is written to standard output too.
      if (!mode) execl(ORTIX_BINARY, ORTIX_BINARY, "-", "/nonexistent/file.raw", nullptr);
      // execl returns only on failure, so this line runs when a mode is set or when the call above
      // could not start the program.
      execl(ORTIX_BINARY, ORTIX_BINARY, "-c", mode, "/nonexistent/file.raw", nullptr);
      // Leaves the child at once, without running the test program's exit handlers. 127 differs
      // from the expected 1, so a program that cannot be started fails the test.
      _exit(127);
    }
    std::string seen;
    char buf[256];
    // Once the child has closed its side, read gives 0 or, on Linux, an error; the loop stops on
    // both.
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
    int status = 0;
    // Waiting comes after the output is drained, since a child blocked on a full terminal buffer
    // would never exit.
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(seen.find("Will not write an image to the terminal!"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("/nonexistent"), std::string::npos) << "no file may be opened";
  }
}
