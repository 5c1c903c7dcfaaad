// SPDX-License-Identifier: MIT
#include <csignal>
#include <fcntl.h>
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

} // namespace

int main(int argc, char** argv) {
  if (!open_standard_descriptors()) return 1;
  // A write beyond the file-size limit then fails with EFBIG, which the
  // output reports and cleans up after, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  return ortix::run(argc, argv);
}
