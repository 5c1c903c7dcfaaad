// SPDX-License-Identifier: MIT
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#include "driver/driver.h"

namespace {

// Descriptors 0, 1 and 2 are open before anything else is: one left closed
// by the caller would otherwise be taken by the first file opened, and the
// messages or a picture meant for a standard stream would land in it.  A
// closed one is opened on /dev/null; when even that fails, the program ends.
bool open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

// The blocks of a file's run (the picture of a small file, the stages'
// buffers, the output batches) are a few MB each, allocated and released in
// turn.  Left to the allocator's defaults each is mapped afresh and
// returned to the system, so that a small file's run faults in thousands of
// small pages, the kernel's zeroing and bookkeeping of each costing more
// than the work done on them.  Instead blocks below the size from which the
// picture's memory faults a buffer in on the threads come from the heap,
// which keeps what is released for the next block, and a reserve at the
// heap's top is advised onto huge pages: one fault then maps 2 MB.  Larger
// blocks are mapped on their own and returned when released, as before.
// The part of the reserve below its first huge page is returned held, so
// that the blocks cut after it start on a huge page; the caller keeps it
// for the run.
struct heap_head_deleter {
  void operator()(void* p) const { std::free(p); }
};
using heap_head = std::unique_ptr<void, heap_head_deleter>;

heap_head prepare_heap() {
  constexpr size_t max_heap_block = size_t(8) << 20;
  constexpr size_t heap_reserve = size_t(16) << 20;
  constexpr size_t default_top_pad = size_t(128) << 10;
  constexpr uintptr_t huge_page = uintptr_t(2) << 20;
  mallopt(M_MMAP_THRESHOLD, int(max_heap_block));
  mallopt(M_TRIM_THRESHOLD, int(4 * heap_reserve));
  // The next growth of the heap takes the reserve along, untouched; the
  // probe released, all of it stays the heap's top (below the trim
  // threshold), from which the next blocks are cut.
  mallopt(M_TOP_PAD, int(heap_reserve));
  void* probe = std::malloc(huge_page);
  mallopt(M_TOP_PAD, int(default_top_pad));
  if (!probe) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(probe);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(probe);
  // The allocator wrote its record of the top just past the probe before
  // the advice: that huge page is mapped in small pages already.  The
  // reserve starts at the next one.
  constexpr uintptr_t bookkeeping = 64;
  const uintptr_t first = (begin + huge_page + bookkeeping + huge_page - 1) & ~(huge_page - 1);
  const uintptr_t last = end & ~(huge_page - 1);
  // Only a probe cut from the heap's top, with the reserve grown behind it,
  // tells where the reserve lies (another allocator, or a heap that could not
  // grow in place, leaves it elsewhere).
  if (end < begin + huge_page || end - begin > huge_page + heap_reserve + (size_t(1) << 20) ||
      last <= first)
    return nullptr;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  // Held, short of the first huge page by the allocator's records.
  return heap_head(std::malloc(first - begin - bookkeeping));
}

} // namespace

int main(int argc, char** argv) {
  if (!open_standard_descriptors()) return 1;
  const heap_head held = prepare_heap();
  // A write beyond the file-size limit then fails with EFBIG, which the
  // output reports and cleans up after, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  return ortix::run(argc, argv);
}
