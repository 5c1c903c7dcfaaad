// SPDX-License-Identifier: MIT
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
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

// The blocks of a file's run (the picture, the stages' buffers, the output
// batches) are a few MB each, allocated and released in turn.  Left to the
// allocator's defaults each is mapped afresh and released to the system, so
// every run of a small file faults in thousands of small pages, the
// kernel's zeroing and bookkeeping of each costing more than the work done
// on it.  Instead blocks up to max_heap_block come from the heap, which
// keeps what is released for the next block, and the first
// heap_reserve bytes of the heap are advised to be backed by huge pages:
// one fault then maps 2 MB.  A larger block (a large picture) is still
// mapped on its own, where the picture's memory faults it in on the
// threads.
void prepare_heap() {
  constexpr size_t max_heap_block = size_t(32) << 20;
  constexpr size_t heap_reserve = size_t(16) << 20;
  constexpr uintptr_t huge_page = uintptr_t(2) << 20;
  mallopt(M_MMAP_THRESHOLD, int(max_heap_block));
  mallopt(M_TRIM_THRESHOLD, int(2 * max_heap_block));
  // The heap grows by the reserve at once, untouched; released, the reserve
  // stays the heap's top, from which the next blocks are cut.
  void* reserve = std::malloc(heap_reserve);
  if (!reserve) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(reserve);
  const uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const uintptr_t last = (begin + heap_reserve) & ~(huge_page - 1);
  std::free(reserve);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace

int main(int argc, char** argv) {
  if (!open_standard_descriptors()) return 1;
  prepare_heap();
  // A write beyond the file-size limit then fails with EFBIG, which the
  // output reports and cleans up after, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  return ortix::run(argc, argv);
}
