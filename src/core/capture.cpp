// SPDX-License-Identifier: MIT
#include "core/capture.h"

#include <cstdlib>

namespace ortix {

// Collects stdio output in a memory buffer that grows as needed.
captured_stream::captured_stream() : file_(open_memstream(&buffer_, &size_)) {}

captured_stream::~captured_stream() {
  if (file_) std::fclose(file_);
  std::free(buffer_);
}

std::string captured_stream::text() {
  if (!file_) return {};
  // The flush brings buffer_ and size_ up to date.
  std::fflush(file_);
  return std::string(buffer_, size_);
}

} // namespace ortix
