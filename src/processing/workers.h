// Running a stage's independent pieces (tiles, bands or blocks of rows) on
// several threads.  Every stage goes through here, so that one count decides
// how many threads run, and the pieces are chosen so that the result does not
// depend on which thread runs which.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>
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

// The number of threads a stage may use: ctx.worker_threads when set, else
// ORTIX_THREADS when set, else every processor of the affinity mask.
inline size_t worker_count(const context& ctx) {
  if (ctx.worker_threads > 0)
    return std::min(static_cast<size_t>(ctx.worker_threads), max_worker_threads);
  if (size_t n = requested_threads()) return n;
  return std::min(available_processors(), max_worker_threads);
}

// Runs job(states[i]) for every state, each on its own thread; the calling
// thread takes states[0].  A thread that cannot be started leaves its share
// to the others, since the job takes its pieces from a shared counter.  The
// first exception any thread raises is raised again here, once all are done.
template <class State, class Job> void run_workers(std::vector<State>& states, Job& job) {
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto guarded = [&](State& state) {
    try {
      job(state);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(states.size());
  for (size_t i = 1; i < states.size(); i++) {
    try {
      threads.emplace_back([&guarded, &state = states[i]] { guarded(state); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (!states.empty()) guarded(states[0]);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Runs body(begin, end) over [0, count) in pieces of `grain` items (the
// last one shorter), on at most worker_count(ctx) threads.  The body must
// give the same result whatever order the pieces run in.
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
  std::atomic<size_t> next{0};
  std::vector<int> states(threads);
  auto job = [&](int&) {
    for (size_t piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      const size_t begin = piece * grain;
      body(begin, std::min(begin + grain, count));
    }
  };
  run_workers(states, job);
}

// Rows of a picture `width` cells wide in pieces of about 64 K cells, so
// that a thread's piece is large against the cost of taking it.
inline size_t row_grain(int width) {
  return std::max<size_t>(1, (size_t(1) << 16) / std::max<size_t>(size_t(std::max(width, 1)), 1));
}

} // namespace ortix
