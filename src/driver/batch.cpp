// SPDX-License-Identifier: MIT
// The file loop of one run.  With several jobs the files are handled on
// worker threads, each with a context of its own; every file's standard
// output and messages are kept until the files before it are done and then
// written in file order, so that the output is that of a serial run.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "core/capture.h"
#include "core/limits.h"
#include "core/workers.h"
#include "driver/batch.h"
#include "driver/driver.h"

namespace ortix {

namespace {

// The name every output of a file begins with, resolved: inputs that differ
// only in their extension or in how their directory is written give one key.
std::string output_stem_key(const char* name) {
  const std::string stem = output_name(name, "");
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(stem, ec), ec);
  // A name that cannot be resolved is compared as it is written.
  return ec ? "\n" + stem : resolved.string();
}

// Reads standard input whole, up to the input size limit; false (reported)
// when it cannot be read or is too large.
bool read_standard_input(context& ctx, std::vector<uint8_t>& bytes) {
  constexpr size_t block = size_t(1) << 20;
  const size_t limit = static_cast<size_t>(limits::max_input_bytes);
  for (;;) {
    const size_t have = bytes.size();
    bytes.resize(have + block);
    const ssize_t n = ::read(STDIN_FILENO, bytes.data() + have, block);
    if (n < 0 && errno == EINTR) {
      bytes.resize(have);
      continue;
    }
    if (n < 0) {
      std::fprintf(ctx.err, "-: %s\n", std::strerror(errno));
      return false;
    }
    bytes.resize(have + static_cast<size_t>(n));
    if (bytes.size() > limit) {
      std::fprintf(ctx.err, "-: file too large (the limit is %lld bytes)\n",
                   static_cast<long long>(limits::max_input_bytes));
      return false;
    }
    if (n == 0) return true;
  }
}

// The raw file on standard input, done in memory; its picture goes to
// standard output.
int process_standard_input(context& ctx) {
  if (ctx.opt.opt_set_timestamp && !ctx.opt.opt_identify) {
    std::fprintf(ctx.err, "-: standard input has no file date to set\n");
    return 1;
  }
  std::vector<uint8_t> bytes;
  if (!read_standard_input(ctx, bytes)) return 1;
  const int to_stdout = ctx.opt.opt_stdout;
  ctx.opt.opt_stdout = 1;
  const int status = process_stream(ctx, "-", in_stream(std::move(bytes)));
  ctx.opt.opt_stdout = to_stdout;
  return status;
}

int handle_file(context& ctx, const char* name) {
  return is_standard_input(name) ? process_standard_input(ctx) : process_file(ctx, name);
}

// The run's exit status after one more file: the worse of the two.
int combine_status(int so_far, int file_status) {
  return worse_status(so_far, file_status);
}

// One file's outcome, kept until it is its turn to be written out.
struct file_result {
  int status = 1;
  std::string out;
  std::string err;
  bool done = false;
};

// Files handled at once per job beyond the one being written out: the
// outcomes waiting in memory stay bounded.
constexpr int results_ahead_per_job = 4;

class batch {
public:
  batch(const context& master, char** files, int count, int jobs)
      : master_(master), files_(files), count_(count), jobs_(jobs), results_(count),
        // Files whose outputs share a name are done in order, each after the
        // one before it, as a serial run would overwrite them.
        after_(earlier_same_output(files, count)), progress_(isatty(fileno(master.err)) != 0) {}

  int run() {
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs_; t++) {
      try {
        threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break; // fewer threads share the files
      }
    }
    if (threads.empty()) work();
    int status = 0;
    for (int i = 0; i < count_; i++) {
      file_result r;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return results_[i].done; });
        r = std::move(results_[i]);
        results_[i] = file_result{};
        results_[i].done = true;
        written_ = i + 1;
      }
      changed_.notify_all();
      emit(r, i + 1);
      status = combine_status(status, r.status);
    }
    for (std::thread& t : threads) t.join();
    if (progress_) std::fputs("\r\033[K", master_.err);
    return status;
  }

private:
  void work() {
    const int stage_threads = std::max(1, static_cast<int>(available_processors()) / jobs_);
    for (;;) {
      int i;
      {
        std::unique_lock lock(mutex_);
        if (next_ >= count_) return;
        i = next_++;
        changed_.wait(lock, [&] {
          return i < written_ + results_ahead_per_job * jobs_ &&
                 (after_[i] < 0 || results_[after_[i]].done);
        });
      }
      file_result r;
      {
        // Every file starts from a fresh state, whichever files this thread
        // handled before.
        auto ctx = std::make_unique<context>();
        ctx->opt = master_.opt;
        ctx->worker_threads = stage_threads;
        // The outputs the files before this one wrote, so that a later input
        // naming one of them is refused as in a serial run; the files that
        // share an output name run one after the other.
        ctx->file_number = i;
        {
          std::lock_guard lock(mutex_);
          ctx->outputs_written = outputs_written_;
        }
        captured_stream out, err;
        ctx->out = out.stream() ? out.stream() : master_.out;
        ctx->err = err.stream() ? err.stream() : master_.err;
        r.status = handle_file(*ctx, files_[i]);
        r.out = out.text();
        r.err = err.text();
        std::lock_guard lock(mutex_);
        for (const written_output& w : ctx->outputs_written)
          if (w.file == i + 1) outputs_written_.push_back(w);
      }
      {
        std::lock_guard lock(mutex_);
        r.done = true;
        results_[i] = std::move(r);
      }
      changed_.notify_all();
    }
  }

  void emit(const file_result& r, int done) {
    // The progress line gives way to what the file printed, on either stream.
    if (progress_ && (!r.err.empty() || !r.out.empty())) std::fputs("\r\033[K", master_.err);
    std::fwrite(r.out.data(), 1, r.out.size(), master_.out);
    std::fflush(master_.out);
    std::fwrite(r.err.data(), 1, r.err.size(), master_.err);
    if (progress_) std::fprintf(master_.err, "\r%d/%d files", done, count_);
    std::fflush(master_.err);
  }

  const context& master_;
  char** files_;
  int count_;
  int jobs_;
  std::vector<file_result> results_;
  std::vector<int> after_; // the earlier file with the same output name, or -1
  bool progress_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = 0;                                // the next file a worker takes
  int written_ = 0;                             // files written out so far
  std::vector<written_output> outputs_written_; // by the files done so far
};

} // namespace

bool is_standard_input(const char* name) {
  return std::strcmp(name, "-") == 0;
}

std::vector<int> earlier_same_output(const char* const* files, int count) {
  std::vector<int> after(static_cast<size_t>(std::max(count, 0)), -1);
  std::unordered_map<std::string, int> last;
  last.reserve(after.size());
  for (int i = 0; i < count; i++) {
    auto [at, fresh] = last.try_emplace(output_stem_key(files[i]), i);
    if (!fresh) {
      after[static_cast<size_t>(i)] = at->second;
      at->second = i;
    }
  }
  return after;
}

int default_jobs() {
  return static_cast<int>(available_processors());
}

int process_files(context& ctx, char** files, int count) {
  int jobs = ctx.opt.opt_jobs > 0 ? ctx.opt.opt_jobs : default_jobs();
  jobs = std::min(jobs, count);
  if (jobs <= 1) {
    int status = 0;
    for (int i = 0; i < count; i++) status = combine_status(status, handle_file(ctx, files[i]));
    return status;
  }
  return batch(ctx, files, count, jobs).run();
}

} // namespace ortix
