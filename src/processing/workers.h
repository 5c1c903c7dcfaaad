// Running a stage's independent pieces (tiles, bands of rows) on several
// threads.  Each thread owns one state (its scratch memory); the pieces are
// chosen so that the result does not depend on which thread runs which.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "core/context.h"

namespace ortix {

// The number of threads a stage may use: ctx.worker_threads when set, else
// what the machine offers, at most eight.
inline size_t worker_count(const context& ctx) {
  if (ctx.worker_threads > 0) return static_cast<size_t>(ctx.worker_threads);
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Runs job(states[i]) for every state, each on its own thread; the calling
// thread takes states[0].  A thread that cannot be started leaves its share
// to the others, since the job takes its pieces from a shared counter.
template <class State, class Job> void run_workers(std::vector<State>& states, Job& job) {
  std::vector<std::thread> threads;
  for (size_t i = 1; i < states.size(); i++) {
    try {
      threads.emplace_back([&job, &state = states[i]] { job(state); });
    } catch (const std::system_error&) {
      break;
    }
  }
  try {
    if (!states.empty()) job(states[0]);
  } catch (...) {
    for (std::thread& t : threads) t.join();
    throw;
  }
  for (std::thread& t : threads) t.join();
}

} // namespace ortix
