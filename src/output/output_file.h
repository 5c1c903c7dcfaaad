// SPDX-License-Identifier: MIT
// Pictures and dumps are written to a temporary file beside their final name
// and renamed over it only once every byte has been written, flushed and the
// file closed.  A failed or interrupted run so leaves no partial file, an
// existing file of the same name stays as it was until the new one is
// complete, and a final name that is a symbolic link is replaced itself: its
// target is never opened.
#pragma once

#include <cstdio>
#include <string>

namespace ortix {

class output_file {
public:
  output_file() = default;
  // Removes the temporary file unless it was committed.
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Creates the temporary file (new, mode 0666 less the umask) in the
  // directory of final_name.  False, with errno set, when it cannot.
  bool open(const std::string& final_name);
  std::FILE* stream() const { return stream_; }
  const std::string& temp_name() const { return temp_; }

  // Flushes and closes the temporary file and renames it over the final
  // name.  writer_errno is errno as the writer left it, the reason reported
  // when the stream shows an error that the flush no longer sees.  Returns 0,
  // or the system error, in which case the temporary file is gone.
  int commit(int writer_errno);
  // Closes and removes the temporary file.
  void discard();

private:
  void disarm();

  std::string final_;
  std::string temp_;
  std::FILE* stream_ = nullptr;
  int slot_ = -1; // the entry naming temp_ that the signal handlers read, or -1
};

// Flushes a stream that is not ours to close (standard output) after its
// writer.  Returns 0 or the system error, as output_file::commit does.
int finish_stream(std::FILE* stream, int writer_errno);

// Makes SIGINT and SIGTERM remove the temporary files of the outputs being
// written, by any thread, before the program ends by the signal.  Signals the caller's
// parent set to be ignored stay ignored.
void install_output_signal_handlers();

} // namespace ortix
