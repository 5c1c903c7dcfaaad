// The file loop of one run.  With several jobs the files are handled on
// worker threads, each with a context of its own; every file's standard
// output and messages are kept until the files before it are done and then
// written in file order, so that the output is that of a serial run.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/capture.h"
#include "core/workers.h"
#include "driver/driver.h"

namespace ortix {

namespace {

// True when two inputs name the same output file, whatever the extension
// and however the directory is written.
bool same_output_stem(const char* a, const char* b) {
  std::error_code ea, eb;
  auto stem = [](const char* name, std::error_code& ec) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(output_name(name, ""), ec),
                                             ec);
  };
  auto sa = stem(a, ea), sb = stem(b, eb);
  if (ea || eb) return output_name(a, "") == output_name(b, "");
  return sa == sb;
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
        after_(count, -1), progress_(isatty(fileno(master.err)) != 0) {
    // Files whose outputs share a name are done in order, each after the one
    // before it, as a serial run would overwrite them.
    for (int i = 0; i < count; i++)
      for (int j = i - 1; j >= 0; j--)
        if (same_output_stem(files[j], files[i])) {
          after_[i] = j;
          break;
        }
  }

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
        r.status = process_file(*ctx, files_[i]);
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

int default_jobs() {
  return static_cast<int>(available_processors());
}

int process_files(context& ctx, char** files, int count) {
  int jobs = ctx.opt.opt_jobs > 0 ? ctx.opt.opt_jobs : default_jobs();
  jobs = std::min(jobs, count);
  if (jobs <= 1) {
    int status = 0;
    for (int i = 0; i < count; i++) status = combine_status(status, process_file(ctx, files[i]));
    return status;
  }
  return batch(ctx, files, count, jobs).run();
}

} // namespace ortix
