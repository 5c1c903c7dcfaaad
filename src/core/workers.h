// SPDX-License-Identifier: MIT
// Running a stage's independent pieces (tiles, bands or blocks of rows) on
// several threads.  Every stage goes through here, so that one count decides
// how many threads run, and the pieces are chosen so that the result does not
// depend on which thread runs which.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/context.h"

namespace ortix {

// More threads than this are never started, whatever the override asks for.
inline constexpr size_t max_worker_threads = 1024;

// The processors this process may run on: its affinity mask, so that a
// `taskset` or a container limit is followed; the machine's count when the
// mask cannot be read.
inline size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

// The thread count the environment asks for (ORTIX_THREADS, a positive
// number), or 0 when it asks for none or for something unreadable.
inline size_t requested_threads() {
  const char* text = std::getenv("ORTIX_THREADS");
  if (!text || !*text) return 0;
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (*end || n <= 0) return 0;
  return std::min(static_cast<size_t>(n), max_worker_threads);
}

// A thread started for a stage costs its start, its wake-ups and its own
// buffers whatever its share: the automatic count starts a thread for every
// this many cells of the picture or part of them, so that a small picture
// runs on one or two.
inline constexpr uint64_t cells_per_worker = uint64_t(1) << 18;

// The number of threads a stage may use: ctx.worker_threads when set, else
// ORTIX_THREADS when set, else every processor of the affinity mask, but no
// more than one per cells_per_worker cells of the picture, a part counted
// whole (its size is not known before the file is identified, and then does
// not limit the count).
inline size_t worker_count(const context& ctx) {
  if (ctx.worker_threads > 0)
    return std::min(static_cast<size_t>(ctx.worker_threads), max_worker_threads);
  if (size_t n = requested_threads()) return n;
  size_t n = std::min(available_processors(), max_worker_threads);
  const uint64_t cells =
      uint64_t(std::max(ctx.fs.image_width, 0)) * uint64_t(std::max(ctx.fs.image_height, 0));
  if (cells > 0) n = std::min<uint64_t>(n, (cells + cells_per_worker - 1) / cells_per_worker);
  return n;
}

// Threads kept between stages.  A run hands out task numbers from a shared
// counter to the calling thread and to the pool's threads; it returns once
// every task is done.  A thread the system is slow to schedule therefore
// never holds a stage up: it finds the tasks taken and goes back to sleep.
class worker_pool {
public:
  worker_pool() = default;
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  ~worker_pool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs task(i) for every i in [0, tasks), on the calling thread and at
  // most `helpers` pool threads.  The first exception a task raises is
  // raised again here, once every task has ended.
  template <class Task> void run(size_t tasks, size_t helpers, const Task& task) {
    if (tasks == 0) return;
    std::unique_lock<std::mutex> hold(lock_);
    helpers = std::min(helpers, tasks - 1);
    if (busy_ || helpers == 0) {
      // One task at a time, here: a single one, or a run from inside a run.
      hold.unlock();
      for (size_t i = 0; i < tasks; i++) task(i);
      return;
    }
    start_threads(helpers);
    const std::function<void(size_t)> job = [&task](size_t i) { task(i); };
    busy_ = true;
    job_ = &job;
    tasks_ = tasks;
    next_.store(0, std::memory_order_relaxed);
    helpers_ = std::min(helpers, threads_.size());
    failure_ = nullptr;
    generation_++;
    hold.unlock();
    wake_.notify_all();
    work(job);
    hold.lock();
    // No thread joins the run from here on; wait for those inside it.
    job_ = nullptr;
    idle_.wait(hold, [this] { return inside_ == 0; });
    busy_ = false;
    if (failure_) {
      std::exception_ptr failure = failure_;
      failure_ = nullptr;
      std::rethrow_exception(failure);
    }
  }

private:
  // Starts threads until there are `count`, or until the system refuses one.
  void start_threads(size_t count) {
    while (threads_.size() < count) {
      try {
        threads_.emplace_back([this, index = threads_.size()] { serve(index); });
      } catch (const std::system_error&) {
        return;
      }
    }
  }

  void work(const std::function<void(size_t)>& job) {
    for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < tasks_;) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!failure_) failure_ = std::current_exception();
      }
    }
  }

  void serve(size_t index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (!job_ || index >= helpers_) continue;
      const std::function<void(size_t)>* job = job_;
      inside_++;
      hold.unlock();
      work(*job);
      hold.lock();
      if (--inside_ == 0) idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  bool busy_ = false;
  uint64_t generation_ = 0;
  const std::function<void(size_t)>* job_ = nullptr; // the run in progress
  size_t tasks_ = 0, helpers_ = 0, inside_ = 0;
  std::atomic<size_t> next_{0};
  std::exception_ptr failure_;
};

// The context's pool, started on first use.
inline worker_pool& pool_of(const context& ctx) {
  if (!ctx.workers.pool) ctx.workers.pool = new worker_pool;
  return *ctx.workers.pool;
}

// Runs job(states[i]) once for every state, on up to states.size() threads
// (the calling one included).  A state is taken by one thread only; a job
// that shares pieces between the states takes them from a counter of its
// own.
template <class State, class Job>
void run_workers(const context& ctx, std::vector<State>& states, Job& job) {
  pool_of(ctx).run(states.size(), states.size() - (states.empty() ? 0 : 1),
                   [&](size_t i) { job(states[i]); });
}

// Runs body(begin, end) over [0, count) in pieces of `grain` items (the
// last one shorter), on at most worker_count(ctx) threads; on one thread,
// in a single piece.  The body must give the same result whatever order
// the pieces run in.
template <class Body>
void parallel_for(const context& ctx, size_t count, size_t grain, const Body& body) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  const size_t pieces = (count + grain - 1) / grain;
  const size_t threads = std::min(worker_count(ctx), pieces);
  if (threads <= 1) {
    body(size_t(0), count);
    return;
  }
  pool_of(ctx).run(pieces, threads - 1, [&](size_t piece) {
    const size_t begin = piece * grain;
    body(begin, std::min(begin + grain, count));
  });
}

// Rows of a picture `width` cells wide in pieces of about 64 K cells, so
// that a thread's piece is large against the cost of taking it.
inline size_t row_grain(int width) {
  return std::max<size_t>(1, (size_t(1) << 16) / std::max<size_t>(size_t(std::max(width, 1)), 1));
}

} // namespace ortix
