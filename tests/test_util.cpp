// SPDX-License-Identifier: MIT
#include "test_util.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace ortix::test {

namespace {
// Supports the tests in three ways: it runs the program as a child process, holds input and
// captured messages for in-memory contexts, and builds or takes apart byte data. Captured output
// goes to temporary files instead of pipes, so a writer can't stall on a full pipe, and one helper
// reads such a file back whole from its start. The byte and bit writers gather fixture data in
// vectors; the bit writer also keeps a partial byte between calls, which reaches the result only
// through its finishing step.
std::string slurp(std::FILE* f) {
  std::string s;
  std::fflush(f);
  std::rewind(f);
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) s.append(buf.data(), n);
  return s;
}
} // namespace

run_result run_ortix(const std::vector<std::string>& args, const std::string& cwd) {
  run_result r;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  pid_t pid = fork();
  if (pid == 0) {
    // The child shares the file offset with the parent's stream, so after it exits the offset
    // stands past its output; slurp has to rewind before reading.
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    // _exit skips the exit handlers and stdio buffers copied from the test process by fork. A
    // failed chdir and a failed execv both show up as status 127.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string program = ORTIX_BINARY;
    argv.push_back(program.data());
    // execv takes non-const char pointers, and argv only points into these strings, so the copy
    // must stay alive and unchanged until the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal maps above 128, as in a shell: signal 11 gives 139.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ortix-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
}

temp_dir::~temp_dir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

std::filesystem::path samples_dir() {
  std::filesystem::path p = ORTIX_SAMPLES_DIR;
  // With an error code, is_directory returns false on failure instead of throwing.
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return p;
  return {};
}

std::vector<std::string> sample_names() {
  std::vector<std::string> names;
  std::filesystem::path dir = samples_dir();
  if (dir.empty()) return {"none"};
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() != ".tsv")
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string safe_name(const std::string& text) {
  std::string n;
  // isalnum is undefined for negative values, which a plain char above 127 may have, hence the
  // cast. "a-b.raw" becomes "a_b_raw".
  for (char c : text) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  return safe_name(info.param);
}

std::vector<std::string> names_in(const temp_dir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

test_context::test_context(std::vector<uint8_t> bytes, const std::string& name)
    : ctx(std::make_unique<context>()) {
  ctx->in_file = in_stream(std::move(bytes));
  ctx->fs.in_name = name;
  ctx->err = std::tmpfile();
  ctx->out = std::tmpfile();
}

test_context::~test_context() {
  std::fclose(ctx->err);
  std::fclose(ctx->out);
}

std::string test_context::err_text() {
  std::string s = slurp(ctx->err);
  // Returns to the end so that later messages append; C also requires a reposition between reading
  // and writing the same stream.
  std::fseek(ctx->err, 0, SEEK_END);
  return s;
}

std::string test_context::out_text() {
  std::string s = slurp(ctx->out);
  std::fseek(ctx->out, 0, SEEK_END);
  return s;
}

std::vector<uint8_t> written(context& ctx, writer_fn writer) {
  std::FILE* f = std::tmpfile();
  writer(ctx, f);
  std::fflush(f);
  std::rewind(f);
  std::vector<uint8_t> out;
  // An int keeps a 0xFF byte distinct from EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
  std::fclose(f);
  return out;
}

std::vector<uint8_t> ppm_samples(const std::vector<uint8_t>& ppm, bool wide) {
  size_t at = 0;
  // The increment still runs after the third newline is counted, so at ends on the first sample
  // byte: for "P6\n2 1\n255\n" it stops at 11.
  for (int lines = 0; lines < 3 && at < ppm.size(); at++)
    if (ppm[at] == '\n') lines++;
  std::vector<uint8_t> out(ppm.begin() + long(at), ppm.end());
  if (wide)
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      const uint16_t v = uint16_t(out[i] << 8 | out[i + 1]);
      std::memcpy(&out[i], &v, 2);
    }
  return out;
}

std::string report_value(const std::string& report, const std::string& key) {
  size_t at = report.find("\n" + key + ": ");
  if (at == std::string::npos) return "(absent)";
  // The 3 covers the newline before the key and the colon and space after it. On a last line
  // without a newline, the huge length is cut by substr to the end of the report.
  at += key.size() + 3;
  return report.substr(at, report.find('\n', at) - at);
}

byte_writer& byte_writer::u8(uint32_t v) {
  data_.push_back(static_cast<uint8_t>(v));
  return *this;
}
byte_writer& byte_writer::u16(uint32_t v) {
  // u8 keeps only the low byte, so v needs no mask: 0x1234 gives 34 12 in little-endian order, 12
  // 34 otherwise.
  if (little_)
    u8(v), u8(v >> 8);
  else
    u8(v >> 8), u8(v);
  return *this;
}
byte_writer& byte_writer::u32(uint32_t v) {
  if (little_)
    u16(v & 0xFFFF), u16(v >> 16);
  else
    u16(v >> 16), u16(v & 0xFFFF);
  return *this;
}
byte_writer& byte_writer::bytes(const std::vector<uint8_t>& b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}
byte_writer& byte_writer::text(const std::string& s, size_t pad_to) {
  data_.insert(data_.end(), s.begin(), s.end());
  // Text longer than pad_to is kept whole, not cut.
  for (size_t i = s.size(); i < pad_to; i++) data_.push_back(0);
  return *this;
}
byte_writer& byte_writer::fill(size_t count, uint8_t value) {
  data_.insert(data_.end(), count, value);
  return *this;
}
// Never grows the data: at and at + 1 must both lie below size().
void byte_writer::put_u16(size_t at, uint32_t v) {
  if (little_)
    data_[at] = uint8_t(v), data_[at + 1] = uint8_t(v >> 8);
  else
    data_[at] = uint8_t(v >> 8), data_[at + 1] = uint8_t(v);
}
void byte_writer::put_u32(size_t at, uint32_t v) {
  if (little_)
    put_u16(at, v & 0xFFFF), put_u16(at + 2, v >> 16);
  else
    put_u16(at, v >> 16), put_u16(at + 2, v & 0xFFFF);
}

// Bits of value above nbits are ignored. Between calls count_ stays in 0 to 7, so a value may
// straddle bytes.
void bit_writer::put(uint32_t value, int nbits) {
  for (int i = nbits - 1; i >= 0; i--) {
    acc_ = acc_ << 1 | ((value >> i) & 1);
    if (++count_ == 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      acc_ = 0;
      count_ = 0;
    }
  }
}

// Pads through put until count_ wraps to 0, so "101" ends as 0xBF and a full last byte gains
// nothing. Stuffing comes after padding, so a 0xFF completed by the padding also gets its zero
// byte.
std::vector<uint8_t> bit_writer::finish(bool ff_stuffing) {
  while (count_) put(1, 1);
  if (!ff_stuffing) return bytes_;
  std::vector<uint8_t> out;
  for (uint8_t b : bytes_) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> bits_of(const std::string& s) {
  bit_writer w;
  for (char c : s) w.put(c == '1', 1);
  return w.finish();
}

// Testing branch[0] alone relies on a node having both branches or none. The 0 side is walked
// first and emplace leaves an existing entry alone, which is what makes the first code win.
void collect_codes(const huff_node* node, const std::string& prefix,
                   std::map<int, std::string>& codes) {
  if (!node->branch[0]) {
    codes.emplace(node->leaf, prefix);
    return;
  }
  collect_codes(node->branch[0], prefix + "0", codes);
  collect_codes(node->branch[1], prefix + "1", codes);
}

} // namespace ortix::test
