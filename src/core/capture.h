// SPDX-License-Identifier: MIT
// A stdio stream that collects what is written to it in memory, so that a
// file's messages and reports can be kept and passed on later (the library,
// the parallel file loop).
#pragma once

#include <cstdio>
#include <string>

namespace ortix {

class captured_stream {
public:
  captured_stream();
  ~captured_stream();
  captured_stream(const captured_stream&) = delete;
  captured_stream& operator=(const captured_stream&) = delete;

  // The stream to write to; nullptr when no memory could be had for it.
  std::FILE* stream() const { return file_; }
  // Everything written so far.
  std::string text();

private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_ = nullptr;
};

} // namespace ortix
