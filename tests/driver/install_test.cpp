// SPDX-License-Identifier: MIT
// The installed program, its manual page and its bash completion: they are
// installed where they belong, and they agree with the usage text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "test_util.h"

using namespace ortix::test;
namespace fs = std::filesystem;

namespace {

const fs::path source_dir = ORTIX_SOURCE_DIR;
const fs::path manual = source_dir / "doc" / "ortix.1";
const fs::path completion = source_dir / "tools" / "ortix.bash-completion";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output and standard error of a shell command, and its status.
struct shell_result {
  int status = -1;
  std::string out, err;
};

shell_result shell(const std::string& cmd) {
  temp_dir dir;
  const std::string out = (dir / "out").string(), err = (dir / "err").string();
  shell_result r;
  const int raw = std::system((cmd + " >'" + out + "' 2>'" + err + "'").c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

bool have(const std::string& tool) {
  return shell("command -v " + tool).status == 0;
}

// The options the usage text of --help lists: the first word of every line
// that begins with "-".
std::set<std::string> usage_options() {
  std::set<std::string> opts;
  std::istringstream lines(run_ortix({"--help"}).out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '-') opts.insert(line.substr(0, line.find(' ')));
  return opts;
}

// The options the manual page describes: the first word of each item heading
// (the line after ".TP") in the OPTIONS section, unescaped.
std::set<std::string> manual_options() {
  std::set<std::string> opts;
  std::istringstream lines(slurp(manual));
  bool in_options = false, heading = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (heading) {
      heading = false;
      std::istringstream words(line);
      std::string macro, word;
      words >> macro >> word;
      if (word.size() >= 2 && word.front() == '"') word = word.substr(1);
      for (size_t at; (at = word.find("\\-")) != std::string::npos;) word.replace(at, 2, "-");
      opts.insert(word);
    }
    heading = line == ".TP";
  }
  return opts;
}

std::string joined(const std::set<std::string>& s) {
  std::string out;
  for (const auto& w : s) out += w + " ";
  return out;
}

} // namespace

TEST(ManualPage, DescribesExactlyTheOptionsOfTheUsageText) {
  const auto usage = usage_options();
  ASSERT_GE(usage.size(), 29u) << joined(usage);
  EXPECT_EQ(manual_options(), usage)
      << "manual: " << joined(manual_options()) << "\nusage: " << joined(usage);
  const std::string page = slurp(manual);
  // The version in the header is the program's.
  EXPECT_NE(page.find("\n.TH ORTIX 1 \"2026\" \"ortix " ORTIX_VERSION "\""), std::string::npos);
  for (const char* topic : {".SH EXIT STATUS", ".SH EXAMPLES", ".SH BAD PIXELS", ".badpixels",
                            ".SH OUTPUT FILES", ".SH TIFF OUTPUT", ".I .tiff", ".I .bin"})
    EXPECT_NE(page.find(topic), std::string::npos) << topic;
}

TEST(ManualPage, RendersWithoutWarnings) {
  const bool groff = have("groff"), man = have("man");
  if (!groff && !man) GTEST_SKIP() << "neither groff nor man is installed";
  if (groff) {
    auto r = shell("groff -man -Tutf8 -ww -z '" + manual.string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  if (man) {
    auto r = shell("MANWIDTH=80 man --warnings -E UTF-8 -l '" + manual.string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos);
  }
}

// What the completion offers for the words typed so far.
std::string complete_words(const std::string& words, const fs::path& cwd) {
  const std::string script = "cd '" + cwd.string() + "' && source '" + completion.string() +
                             "' && COMP_WORDS=(" + words +
                             ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _ortix && "
                             "printf '%s\\n' \"${COMPREPLY[@]}\"";
  temp_dir dir;
  write_file(dir / "s.sh", std::vector<uint8_t>(script.begin(), script.end()));
  return shell("bash '" + (dir / "s.sh").string() + "'").out;
}

TEST(Completion, OffersTheOptionsTheirValuesAndFiles) {
  temp_dir dir;
  write_file(dir / "IMG_1.CRW", {});
  write_file(dir / "IMG_2.CRW", {});
  std::set<std::string> offered;
  std::istringstream lines(complete_words("ortix -", dir.path()));
  for (std::string line; std::getline(lines, line);) offered.insert(line);
  EXPECT_EQ(offered, usage_options());

  struct row {
    const char* words;
    const char* want;
  };
  const row cases[] = {
      {"ortix -q ''", "0\n1\n2\n3\n"},
      {"ortix -t 2", "2\n270\n"},
      {"ortix -B 1 ''", "\n"}, // a number is wanted: nothing to offer
      {"ortix -B 1 2 -T", "-T\n"},
      {"ortix -v IMG_1", "IMG_1.CRW\n"},
      {"ortix IMG_1.CRW -", "\n"}, // after a file name every word is a file
      {"ortix -- -", "\n"},        // and after "--"
      {"ortix -- IMG_2", "IMG_2.CRW\n"},
      {"ortix - IMG_2", "IMG_2.CRW\n"},
      {"ortix -iv -q ''", "0\n1\n2\n3\n"},
  };
  for (const row& c : cases) EXPECT_EQ(complete_words(c.words, dir.path()), c.want) << c.words;
}

TEST(Install, PutsTheProgramItsManualAndCompletionInPlace) {
  temp_dir prefix;
  auto r = shell("'" ORTIX_CMAKE "' --install '" ORTIX_BUILD_DIR "' --prefix '" +
                 prefix.path().string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path program = prefix / "bin" / "ortix";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(shell("'" + program.string() + "' --version").out, "ortix " ORTIX_VERSION "\n");
  EXPECT_EQ(slurp(prefix / "share" / "man" / "man1" / "ortix.1"), slurp(manual));
  EXPECT_EQ(slurp(prefix / "share" / "bash-completion" / "completions" / "ortix"),
            slurp(completion));
}
