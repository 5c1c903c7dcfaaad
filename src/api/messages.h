// SPDX-License-Identifier: MIT
// The library's own messages, one table: each error_code with its text.
// The messages of a file that cannot be decoded are the pipeline's, as the
// command line prints them; these are the ones only the library gives.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "ortix/ortix.h"

namespace ortix {

#define ORTIX_LIBRARY_MESSAGES(M)                                                                  \
  M(file_unreadable, "%s: %s")                                                                     \
  M(not_decodable, "%s: cannot be decoded")                                                        \
  M(no_picture, "%s: no decoded picture (decode_picture first)")                                   \
  M(buffer_too_small, "%s: a buffer of %zu bytes cannot hold the %zu of the picture")              \
  M(depth_mismatch,                                                                                \
    "%s: the picture was decoded for %d-bit output; decode it with bits %d for this format")       \
  M(no_file, "%s: no file to set the date of (opened from memory)")                                \
  M(record_size, "%s: record of %zu bytes, this library's has %zu (fill it with %s_init)")         \
  M(bad_setting, "%s: %s of %d is not one this library takes")

// The text of code with its arguments filled in, without a line end.
inline std::string message(error_code code, ...) {
  const char* format = "";
  switch (code) {
#define ORTIX_MESSAGE_CASE(name, text)                                                             \
  case error_code::name:                                                                           \
    format = text;                                                                                 \
    break;
    ORTIX_LIBRARY_MESSAGES(ORTIX_MESSAGE_CASE)
#undef ORTIX_MESSAGE_CASE
  }
  std::va_list args, again;
  va_start(args, code);
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size_t(size > 0 ? size : 0), '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

} // namespace ortix
